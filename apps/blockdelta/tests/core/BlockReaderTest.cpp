#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "dorvexcore/blocks/BlockReader.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "testkit/MemorySource.h"

namespace dorvexcore {
namespace {

using blockdelta::testkit::MemorySource;

std::vector<std::uint8_t> Counting(std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return bytes;
}

// The block copied into `out`, as the walk hands it out; false when it cannot be read.
bool ReadInto(BlockReader& reader, std::uint64_t index, std::uint64_t run, std::vector<std::uint8_t>& out) {
  const std::uint8_t* block = reader.Block(index, run);
  if (block == nullptr) return false;
  std::copy(block, block + out.size(), out.begin());
  return true;
}

class BlockReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ntfsparsercore::ErrorQueue::Destroy();
    ntfsparsercore::ErrorQueue::Create();
  }
  void TearDown() override { ntfsparsercore::ErrorQueue::Destroy(); }

  static std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& volume, std::uint64_t index,
                                            std::uint64_t block) {
    std::vector<std::uint8_t> bytes(block, 0);
    for (std::uint64_t k = 0; k < block && index * block + k < volume.size(); ++k) bytes[k] = volume[index * block + k];
    return bytes;
  }
};

TEST_F(BlockReaderTest, ARunIsOneDeviceRequest) {
  const auto volume = Counting(64 * 4096);
  MemorySource device(volume);
  BlockReader reader(device, 4096, volume.size());
  std::vector<std::uint8_t> out(4096);
  for (std::uint64_t i = 3; i < 8; ++i) {
    ASSERT_TRUE(ReadInto(reader, i, 8 - i, out));
    EXPECT_EQ(out, Expected(volume, i, 4096)) << i;
  }
  EXPECT_EQ(device.reads, 1);
  EXPECT_EQ(device.offsetsRead, std::vector<std::uint64_t>{3 * 4096});
  // A block outside the run held is read anew.
  ASSERT_TRUE(ReadInto(reader, 20, 1, out));
  EXPECT_EQ(out, Expected(volume, 20, 4096));
  EXPECT_EQ(device.reads, 2);
}

TEST_F(BlockReaderTest, RunsAreCutToTheReadAhead) {
  for (const std::uint64_t block : {4096ull, 36864ull, 131072ull}) {
    MemorySource device(std::vector<std::uint8_t>(8 * 1024 * 1024));
    BlockReader reader(device, block, 1ull << 30);
    EXPECT_EQ(reader.MaxRun(), BlockReader::kReadAheadBytes / block);
    std::vector<std::uint8_t> out(block);
    ASSERT_TRUE(ReadInto(reader, 0, 1000000, out));
    EXPECT_TRUE(reader.Holds(reader.MaxRun() - 1));
    EXPECT_FALSE(reader.Holds(reader.MaxRun()));
  }
}

TEST_F(BlockReaderTest, PartialLastBlockEndsInZeros) {
  const auto volume = Counting(10000);
  MemorySource device(volume);
  BlockReader reader(device, 4096, volume.size());
  std::vector<std::uint8_t> out(4096, 0xcc);
  ASSERT_TRUE(ReadInto(reader, 1, 2, out));
  ASSERT_TRUE(ReadInto(reader, 2, 1, out));
  EXPECT_EQ(out, Expected(volume, 2, 4096));
  EXPECT_EQ(device.reads, 1);
  EXPECT_FALSE(ntfsparsercore::ErrorQueue::TakeNewest());
}

TEST_F(BlockReaderTest, AFailureBelongsToTheBlockThatCannotBeRead) {
  const auto volume = Counting(16 * 4096);
  MemorySource device(volume);
  device.failFrom = 5 * 4096 + 100;  // block 5 cannot be read whole
  BlockReader reader(device, 4096, volume.size());
  std::vector<std::uint8_t> out(4096);
  for (std::uint64_t i = 2; i < 5; ++i) {
    ASSERT_TRUE(ReadInto(reader, i, 8 - i, out)) << i;
    EXPECT_EQ(out, Expected(volume, i, 4096));
  }
  EXPECT_FALSE(ReadInto(reader, 5, 3, out));
  std::vector<std::string> messages;
  while (auto record = ntfsparsercore::ErrorQueue::TakeNewest()) messages.push_back(record->text);
  EXPECT_EQ(messages, std::vector<std::string>{"Failed read cluster, position 20580"});
}

// A run requested ahead is taken without a request of its own; one that came back short
// gives the blocks it read whole, and the rest of it is read block by block, each once; a
// block that fails alone ends the reads of that run without another request.
TEST_F(BlockReaderTest, ARunRequestedAheadIsTakenWhenReached) {
  constexpr std::uint64_t kBlock = 32768;  // a run of 8 is one read-ahead
  struct Case {
    const char* name;
    std::uint64_t failFrom;  // device offset from which nothing can be read
    std::vector<std::uint64_t> offsetsRead;
    std::vector<bool> readable;  // blocks 10 to 17
  };
  const Case cases[] = {
      {"taken", UINT64_MAX, {0, 10 * kBlock}, std::vector<bool>(8, true)},
      // Blocks 10 and 11 come whole from the request ahead; 12 fails alone, and 13 to 17,
      // behind it in the same run, are not asked for again.
      {"short", 12 * kBlock + 512, {0, 10 * kBlock, 12 * kBlock}, {true, true, false, false, false, false, false, false}},
      // Nothing at all came back: each block is read alone until one fails.
      {"nothing", 10 * kBlock, {0, 10 * kBlock, 10 * kBlock}, std::vector<bool>(8, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ntfsparsercore::ErrorQueue::Destroy();
    ntfsparsercore::ErrorQueue::Create();
    const auto volume = Counting(32 * kBlock);
    MemorySource device(volume);
    device.failFrom = c.failFrom;
    BlockReader reader(device, kBlock, volume.size(), 1);
    std::vector<std::uint8_t> out(kBlock);
    ASSERT_TRUE(ReadInto(reader, 0, 2, out));
    ASSERT_TRUE(reader.ReadAhead(10, 8));
    EXPECT_EQ(device.outstanding, 1);
    for (std::uint64_t i = 10; i < 18; ++i) {
      EXPECT_EQ(ReadInto(reader, i, 18 - i, out), c.readable[i - 10]) << i;
      if (c.readable[i - 10]) {
        EXPECT_EQ(out, Expected(volume, i, kBlock)) << i;
      }
    }
    EXPECT_EQ(device.offsetsRead, c.offsetsRead);
    EXPECT_EQ(ntfsparsercore::ErrorQueue::Count(), c.readable.back() ? 0u : 1u);
    EXPECT_EQ(device.outstanding, 0);
  }
}

// The runs requested ahead are under way at once and taken in turn; a run that overlaps one
// under way is not requested, nor one more while the reader has all its runs ahead under
// way; a run passed by is cancelled.
TEST_F(BlockReaderTest, RunsRequestedAheadAreTakenInTurnAndOnePassedByIsCancelled) {
  constexpr std::uint64_t kBlock = 65536;
  constexpr std::size_t kAhead = BlockReader::kRunsAhead;
  const auto volume = Counting(64 * kBlock);
  MemorySource device(volume);
  BlockReader reader(device, kBlock, volume.size(), kAhead);
  std::vector<std::uint8_t> out(kBlock);
  ASSERT_TRUE(ReadInto(reader, 0, 1, out));
  std::vector<std::uint64_t> firsts;
  for (std::size_t k = 0; k < kAhead; ++k) {
    firsts.push_back(4 + 6 * k);
    EXPECT_TRUE(reader.ReadAhead(firsts.back(), 4));
    EXPECT_FALSE(reader.ReadAhead(firsts.back() + 2, 4));  // overlaps the run under way
  }
  EXPECT_FALSE(reader.ReadAhead(4 + 6 * kAhead, 4));  // all the runs ahead under way already
  EXPECT_EQ(reader.AheadEnd(), firsts.back() + 4);
  EXPECT_EQ(device.mostOutstanding, static_cast<int>(kAhead));
  std::vector<std::uint64_t> offsets{0};
  for (const std::uint64_t first : firsts) {
    for (const std::uint64_t i : {first, first + 3}) {
      ASSERT_TRUE(ReadInto(reader, i, 1, out)) << i;
      EXPECT_EQ(out, Expected(volume, i, kBlock)) << i;
    }
    offsets.push_back(first * kBlock);
  }
  EXPECT_EQ(device.offsetsRead, offsets);
  EXPECT_TRUE(reader.ReadAhead(40, 4));
  ASSERT_TRUE(ReadInto(reader, 50, 1, out));  // the run at 40 is passed by
  EXPECT_EQ(out, Expected(volume, 50, kBlock));
  EXPECT_EQ(device.reads, static_cast<int>(kAhead) + 3);
  EXPECT_EQ(device.cancelled, 1);
  EXPECT_EQ(device.outstanding, 0);
}

// A run requested ahead that the walk then passes by (its blocks left the bitmap, or the walk
// stopped comparing) is cancelled. A device that keeps the request after its cancel is still
// serving it: the request is waited for up to its bound, as one the walk takes, and the walk
// goes on with its buffer; only a request not back by then is given up, and with it the
// reader's buffer.
TEST_F(BlockReaderTest, ARunPassedByIsWaitedForUpToItsBoundLikeOneTaken) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  constexpr std::uint64_t kBlock = 65536;
  constexpr long long kTimeoutMs = 400, kGraceMs = 50;
  struct Case {
    const char* name;
    milliseconds answerAfter;  // zero: the cancel is taken back at once
    bool givenUp;
  };
  const Case cases[] = {
      {"cancel taken back", milliseconds(0), false},
      {"kept, answered after four graces", milliseconds(200), false},
      {"kept, not answered within its bound", milliseconds(60000), true},
  };
  const auto volume = Counting(64 * kBlock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource device(volume);
    device.grace = milliseconds(kGraceMs);
    device.timeout = milliseconds(kTimeoutMs);
    BlockReader::EmptyStock();
    const std::uint64_t givenUpBefore = BlockReader::ReadsGivenUp();
    BlockReader reader(device, kBlock, volume.size(), BlockReader::kRunsAhead);
    std::vector<std::uint8_t> out(kBlock);
    ASSERT_TRUE(ReadInto(reader, 0, 1, out));
    device.answerAfter = c.answerAfter;
    ASSERT_TRUE(reader.ReadAhead(10, 4));
    device.answerAfter = milliseconds(0);
    const auto started = Clock::now();
    ASSERT_TRUE(ReadInto(reader, 30, 1, out));  // the run at 10 is passed by
    const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::printf("%s: block 30 after %lld ms\n", c.name, waited);
    EXPECT_EQ(out, Expected(volume, 30, kBlock));
    EXPECT_EQ(BlockReader::ReadsGivenUp() - givenUpBefore, c.givenUp ? 1u : 0u);
    // A reader whose buffer the system may still write reads ahead no more.
    EXPECT_EQ(reader.ReadAhead(40, 4), !c.givenUp);
    ASSERT_TRUE(ReadInto(reader, 41, 3, out));
    EXPECT_EQ(out, Expected(volume, 41, kBlock));
    if (c.givenUp) {
      EXPECT_GE(waited, kTimeoutMs + kGraceMs - 5) << "given up before its bound";
    } else {
      EXPECT_GE(waited, c.answerAfter.count() - 5);
    }
    EXPECT_LT(waited, kTimeoutMs + kGraceMs + 500);
    reader.Release();
    device.WriteLate();
  }
  BlockReader::EmptyStock();
}

// A device without overlapped reads is read in turn: nothing is requested ahead.
TEST_F(BlockReaderTest, NothingIsRequestedAheadOfADeviceThatReadsInTurn) {
  const auto volume = Counting(64 * 65536);
  MemorySource device(volume);
  device.overlapped = false;
  BlockReader reader(device, 65536, volume.size(), 3);
  std::vector<std::uint8_t> out(65536);
  EXPECT_FALSE(reader.ReadAhead(0, 4));
  ASSERT_TRUE(ReadInto(reader, 1, 4, out));
  EXPECT_EQ(out, Expected(volume, 1, 65536));
  EXPECT_EQ(device.reads, 1);
  EXPECT_EQ(device.started, 0);
}

// Release, and a reader gone, leave no request under way and no buffer held: the requests
// are cancelled, the reader's one buffer goes back to the shared stock, and the stock can be
// emptied.
TEST_F(BlockReaderTest, ReleaseCancelsEveryRequestAndGivesTheBuffersBack) {
  const auto volume = Counting(64 * 65536);
  MemorySource device(volume);
  BlockReader::EmptyStock();
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "released");
    auto reader = std::make_unique<BlockReader>(device, 65536, volume.size(), BlockReader::kRunsAhead);
    std::vector<std::uint8_t> out(65536);
    ASSERT_TRUE(ReadInto(*reader, 0, 1, out));
    const int ahead = static_cast<int>(BlockReader::kRunsAhead);
    for (int k = 0; k < ahead; ++k) ASSERT_TRUE(reader->ReadAhead(1 + 20 * k, 15));
    EXPECT_EQ(device.outstanding, ahead);
    const int cancelledBefore = device.cancelled;
    if (destroy) {
      reader.reset();
    } else {
      reader->Release();
      EXPECT_FALSE(reader->Holds(0));
      EXPECT_EQ(reader->Outstanding(), 0u);
    }
    EXPECT_EQ(device.outstanding, 0);
    EXPECT_EQ(device.cancelled - cancelledBefore, ahead);
    // One buffer holds the run handed out and those requested ahead.
    EXPECT_EQ(BlockReader::StockSize(), 1u);
  }
  BlockReader::EmptyStock();
  EXPECT_EQ(BlockReader::StockSize(), 0u);
}

// A device that gives no request back, not even after its cancel: the requests under way
// are cancelled and then waited for together, for one grace in all; each is given up, and
// the buffer they read into is neither freed nor handed to another reader, so what the
// system writes into it later harms nothing. A block whose run request is given up is
// read alone, once, and its failure queued.
TEST_F(BlockReaderTest, RequestsThatNeverComeBackAreGivenUpWithinOneGraceAndTheirBufferLeftBehind) {
  using Clock = std::chrono::steady_clock;
  constexpr std::uint64_t kBlock = 65536;
  const auto volume = Counting(64 * kBlock);
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "a run ahead is taken" : "released");
    MemorySource device(volume);
    device.grace = std::chrono::milliseconds(100);
    BlockReader::EmptyStock();
    const std::uint64_t givenUpBefore = BlockReader::ReadsGivenUp();
    const std::uint64_t leftBefore = BlockReader::BuffersLeftBehind();
    BlockReader reader(device, kBlock, volume.size(), 3);
    std::vector<std::uint8_t> out(kBlock);
    ASSERT_TRUE(ReadInto(reader, 0, 1, out));
    device.stalled = true;
    const std::size_t ahead = BlockReader::kRunsAhead;
    for (std::size_t k = 0; k < ahead; ++k) ASSERT_TRUE(reader.ReadAhead(1 + 10 * k, 4));
    const auto started = Clock::now();
    if (taken) {
      EXPECT_FALSE(ReadInto(reader, 2, 3, out));
      EXPECT_EQ(ntfsparsercore::ErrorQueue::Count(), 1u);
    }
    reader.Release();
    const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // Taken: the request's own grace and the block alone's, then one for the rest, if any.
    const long long graces = taken ? 2 + (ahead > 1 ? 1 : 0) : 1;
    std::printf("%s: %lld ms for %lld grace(s) of 100 ms\n", taken ? "taken" : "released", waited, graces);
    EXPECT_GE(waited, 100 * graces - 5);
    EXPECT_LT(waited, 100 * graces + 90) << "the requests were waited for one after another";
    EXPECT_EQ(reader.Outstanding(), 0u);
    EXPECT_EQ(device.givenUp, static_cast<int>(ahead) + (taken ? 1 : 0));
    EXPECT_EQ(BlockReader::ReadsGivenUp() - givenUpBefore, ahead);
    EXPECT_EQ(BlockReader::BuffersLeftBehind() - leftBefore, 1u);
    EXPECT_EQ(BlockReader::StockSize(), 0u) << "a buffer the system may still write was given back";
    // The system writes at last: into memory that nobody else uses (a sanitizer would see a
    // write into freed memory).
    device.WriteLate();
    // The reader is usable again, with a buffer of its own.
    device.stalled = false;
    ASSERT_TRUE(ReadInto(reader, 40, 1, out));
    EXPECT_EQ(out, Expected(volume, 40, kBlock));
    ntfsparsercore::ErrorQueue::Destroy();
    ntfsparsercore::ErrorQueue::Create();
  }
  BlockReader::EmptyStock();
}

}  // namespace
}  // namespace dorvexcore
