#include <gtest/gtest.h>

#include <algorithm>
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
  BlockReader reader(4096, volume.size());
  std::vector<std::uint8_t> out(4096);
  for (std::uint64_t i = 3; i < 8; ++i) {
    ASSERT_TRUE(reader.Read(device, i, 8 - i, out.data()));
    EXPECT_EQ(out, Expected(volume, i, 4096)) << i;
  }
  EXPECT_EQ(device.reads, 1);
  EXPECT_EQ(device.offsetsRead, std::vector<std::uint64_t>{3 * 4096});
  // A block outside the run held is read anew.
  ASSERT_TRUE(reader.Read(device, 20, 1, out.data()));
  EXPECT_EQ(out, Expected(volume, 20, 4096));
  EXPECT_EQ(device.reads, 2);
}

TEST_F(BlockReaderTest, RunsAreCutToTheReadAhead) {
  for (const std::uint64_t block : {4096ull, 36864ull, 131072ull}) {
    BlockReader reader(block, 1ull << 30);
    EXPECT_EQ(reader.MaxRun(), BlockReader::kReadAheadBytes / block);
    MemorySource device(std::vector<std::uint8_t>(8 * 1024 * 1024));
    std::vector<std::uint8_t> out(block);
    ASSERT_TRUE(reader.Read(device, 0, 1000000, out.data()));
    EXPECT_TRUE(reader.Holds(reader.MaxRun() - 1));
    EXPECT_FALSE(reader.Holds(reader.MaxRun()));
  }
}

TEST_F(BlockReaderTest, PartialLastBlockEndsInZeros) {
  const auto volume = Counting(10000);
  MemorySource device(volume);
  BlockReader reader(4096, volume.size());
  std::vector<std::uint8_t> out(4096, 0xcc);
  ASSERT_TRUE(reader.Read(device, 1, 2, out.data()));
  ASSERT_TRUE(reader.Read(device, 2, 1, out.data()));
  EXPECT_EQ(out, Expected(volume, 2, 4096));
  EXPECT_EQ(device.reads, 1);
  EXPECT_FALSE(ntfsparsercore::ErrorQueue::TakeNewest());
}

TEST_F(BlockReaderTest, AFailureBelongsToTheBlockThatCannotBeRead) {
  const auto volume = Counting(16 * 4096);
  MemorySource device(volume);
  device.failFrom = 5 * 4096 + 100;  // block 5 cannot be read whole
  BlockReader reader(4096, volume.size());
  std::vector<std::uint8_t> out(4096);
  for (std::uint64_t i = 2; i < 5; ++i) {
    ASSERT_TRUE(reader.Read(device, i, 8 - i, out.data())) << i;
    EXPECT_EQ(out, Expected(volume, i, 4096));
  }
  EXPECT_FALSE(reader.Read(device, 5, 3, out.data()));
  std::vector<std::string> messages;
  while (auto record = ntfsparsercore::ErrorQueue::TakeNewest()) messages.push_back(record->text);
  EXPECT_EQ(messages, std::vector<std::string>{"Failed read cluster, position 20580"});
}

// A run requested ahead is taken without a request of its own; one that came back short
// gives the blocks it read whole, and the rest of it is read block by block, each once; a
// block that fails alone ends the reads of that run without another request.
TEST_F(BlockReaderTest, ARunRequestedAheadIsTakenWhenReached) {
  constexpr std::uint64_t kBlock = 65536;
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
    BlockReader reader(kBlock, volume.size(), 1);
    std::vector<std::uint8_t> out(kBlock);
    ASSERT_TRUE(reader.Read(device, 0, 2, out.data()));
    ASSERT_TRUE(reader.ReadAhead(device, 10, 8));
    EXPECT_EQ(device.outstanding, 1);
    for (std::uint64_t i = 10; i < 18; ++i) {
      EXPECT_EQ(reader.Read(device, i, 18 - i, out.data()), c.readable[i - 10]) << i;
      if (c.readable[i - 10]) {
        EXPECT_EQ(out, Expected(volume, i, kBlock)) << i;
      }
    }
    EXPECT_EQ(device.offsetsRead, c.offsetsRead);
    EXPECT_EQ(ntfsparsercore::ErrorQueue::Count(), c.readable.back() ? 0u : 1u);
    EXPECT_EQ(device.outstanding, 0);
  }
}

// Two runs requested ahead are under way at once and taken in turn; a run passed by is
// cancelled, and a third run waits until one is taken.
TEST_F(BlockReaderTest, TwoRunsRequestedAheadAtOnce) {
  constexpr std::uint64_t kBlock = 65536;
  const auto volume = Counting(64 * kBlock);
  MemorySource device(volume);
  BlockReader reader(kBlock, volume.size(), 2);
  std::vector<std::uint8_t> out(kBlock);
  ASSERT_TRUE(reader.Read(device, 0, 1, out.data()));
  EXPECT_TRUE(reader.ReadAhead(device, 4, 4));
  EXPECT_FALSE(reader.ReadAhead(device, 6, 4));  // overlaps the run under way
  EXPECT_TRUE(reader.ReadAhead(device, 10, 4));
  EXPECT_FALSE(reader.ReadAhead(device, 20, 4));  // two under way already
  EXPECT_EQ(reader.AheadEnd(), 14u);
  EXPECT_EQ(device.mostOutstanding, 2);
  for (const std::uint64_t i : {4, 7, 10, 13}) {
    ASSERT_TRUE(reader.Read(device, i, 1, out.data())) << i;
    EXPECT_EQ(out, Expected(volume, i, kBlock)) << i;
  }
  EXPECT_EQ(device.offsetsRead, (std::vector<std::uint64_t>{0, 4 * kBlock, 10 * kBlock}));
  EXPECT_TRUE(reader.ReadAhead(device, 20, 4));
  EXPECT_TRUE(reader.ReadAhead(device, 30, 4));
  ASSERT_TRUE(reader.Read(device, 31, 1, out.data()));  // the run at 20 is passed by
  EXPECT_EQ(out, Expected(volume, 31, kBlock));
  EXPECT_EQ(device.reads, 5);
  EXPECT_EQ(device.cancelled, 1);
  EXPECT_EQ(device.outstanding, 0);
}

// A device without overlapped reads is read in turn: nothing is requested ahead.
TEST_F(BlockReaderTest, NothingIsRequestedAheadOfADeviceThatReadsInTurn) {
  const auto volume = Counting(64 * 65536);
  MemorySource device(volume);
  device.overlapped = false;
  BlockReader reader(65536, volume.size(), 6);
  std::vector<std::uint8_t> out(65536);
  EXPECT_FALSE(reader.ReadAhead(device, 0, 4));
  ASSERT_TRUE(reader.Read(device, 1, 4, out.data()));
  EXPECT_EQ(out, Expected(volume, 1, 65536));
  EXPECT_EQ(device.reads, 1);
  EXPECT_EQ(device.started, 0);
}

// Release, and a reader gone, leave no request under way and no buffer held: the requests
// are cancelled, the buffers go back to the shared stock, and the stock can be emptied.
TEST_F(BlockReaderTest, ReleaseCancelsEveryRequestAndGivesTheBuffersBack) {
  const auto volume = Counting(64 * 65536);
  MemorySource device(volume);
  BlockReader::EmptyStock();
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "released");
    auto reader = std::make_unique<BlockReader>(65536, volume.size(), 3);
    std::vector<std::uint8_t> out(65536);
    ASSERT_TRUE(reader->Read(device, 0, 1, out.data()));
    ASSERT_TRUE(reader->ReadAhead(device, 1, 15));
    ASSERT_TRUE(reader->ReadAhead(device, 20, 15));
    EXPECT_EQ(device.outstanding, 2);
    const int cancelledBefore = device.cancelled;
    if (destroy) {
      reader.reset();
    } else {
      reader->Release();
      EXPECT_FALSE(reader->Holds(0));
      EXPECT_EQ(reader->Outstanding(), 0u);
    }
    EXPECT_EQ(device.outstanding, 0);
    EXPECT_EQ(device.cancelled - cancelledBefore, 2);
    // The buffer handed out and the two requested ahead.
    EXPECT_EQ(BlockReader::StockSize(), 3u);
  }
  BlockReader::EmptyStock();
  EXPECT_EQ(BlockReader::StockSize(), 0u);
}

}  // namespace
}  // namespace dorvexcore
