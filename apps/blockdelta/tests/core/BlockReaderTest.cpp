#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "dorvexcore/blocks/BackgroundWork.h"
#include "dorvexcore/blocks/BlockReader.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "testkit/MemorySource.h"

namespace dorvexcore {
namespace {

using blockdelta::testkit::MemorySource;

std::vector<std::unique_ptr<BackgroundWork>> Works(int n = 1) {
  std::vector<std::unique_ptr<BackgroundWork>> works;
  for (int i = 0; i < n; ++i) works.push_back(MakeBackgroundWork());
  return works;
}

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

TEST_F(BlockReaderTest, BackgroundWorkRunsElsewhereAndIsWaitedFor) {
  auto work = MakeBackgroundWork();
  ASSERT_TRUE(work);
  struct Seen {
    std::thread::id thread;
    int runs = 0;
  } seen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(work->Start([](void* c) {
      auto* s = static_cast<Seen*>(c);
      s->thread = std::this_thread::get_id();
      ++s->runs;
    }, &seen));
    work->Wait();
    EXPECT_EQ(seen.runs, i + 1);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
  }
  work->Wait();  // nothing running: returns at once
}

// The next run read in the background is taken without a request of its own; a background
// read that came back short is read again when its block is reached, so a failure is still
// that block's own; runs too short for the background are read when reached.
TEST_F(BlockReaderTest, ARunReadInTheBackgroundIsTakenWhenReached) {
  constexpr std::uint64_t kBlock = 65536;
  struct Case {
    const char* name;
    std::uint64_t nextRun;     // blocks read ahead from block 10
    std::uint64_t failFrom;    // device offset from which nothing can be read
    std::vector<std::uint64_t> offsetsRead;
    bool block12Read;
  };
  const Case cases[] = {
      {"taken", 8, UINT64_MAX, {0, 10 * kBlock}, true},
      // Blocks 10 and 11 are each read as a run that fails, then alone; block 12 fails alone.
      {"short", 8, 12 * kBlock + 512,
       {0, 10 * kBlock, 10 * kBlock, 10 * kBlock, 11 * kBlock, 11 * kBlock, 12 * kBlock}, false},
      {"too short to read ahead", 2, UINT64_MAX, {0, 10 * kBlock, 12 * kBlock}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ntfsparsercore::ErrorQueue::Destroy();
    ntfsparsercore::ErrorQueue::Create();
    const auto volume = Counting(32 * kBlock);
    MemorySource device(volume);
    device.failFrom = c.failFrom;
    BlockReader reader(kBlock, volume.size(), Works());
    std::vector<std::uint8_t> out(kBlock);
    ASSERT_TRUE(reader.Read(device, 0, 2, out.data()));
    reader.ReadAhead(device, 10, c.nextRun);
    for (std::uint64_t i = 10; i < 12; ++i) {
      ASSERT_TRUE(reader.Read(device, i, c.nextRun, out.data())) << i;
      EXPECT_EQ(out, Expected(volume, i, kBlock)) << i;
    }
    EXPECT_EQ(reader.Read(device, 12, 1, out.data()), c.block12Read);
    if (c.block12Read) EXPECT_EQ(out, Expected(volume, 12, kBlock));
    EXPECT_EQ(device.offsetsRead, c.offsetsRead);
    EXPECT_EQ(ntfsparsercore::ErrorQueue::TakeNewest().has_value(), !c.block12Read);
  }
}

// With two background works two runs are read at once and taken in turn; a run passed by
// is dropped, and a third run waits until a work is free.
TEST_F(BlockReaderTest, TwoRunsReadInTheBackgroundAtOnce) {
  constexpr std::uint64_t kBlock = 65536;
  const auto volume = Counting(64 * kBlock);
  MemorySource device(volume);
  BlockReader reader(kBlock, volume.size(), Works(2));
  std::vector<std::uint8_t> out(kBlock);
  ASSERT_TRUE(reader.Read(device, 0, 1, out.data()));
  EXPECT_TRUE(reader.ReadAhead(device, 4, 4));
  EXPECT_FALSE(reader.ReadAhead(device, 6, 4));  // overlaps the run being read
  EXPECT_TRUE(reader.ReadAhead(device, 10, 4));
  EXPECT_FALSE(reader.ReadAhead(device, 20, 4));  // both works busy
  EXPECT_EQ(reader.AheadEnd(), 14u);
  for (const std::uint64_t i : {4, 7, 10, 13}) {
    ASSERT_TRUE(reader.Read(device, i, 1, out.data())) << i;
    EXPECT_EQ(out, Expected(volume, i, kBlock)) << i;
  }
  // The two background reads reach the device in either order.
  auto offsets = device.offsetsRead;
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 4 * kBlock, 10 * kBlock}));
  EXPECT_TRUE(reader.ReadAhead(device, 20, 4));
  EXPECT_TRUE(reader.ReadAhead(device, 30, 4));
  ASSERT_TRUE(reader.Read(device, 31, 1, out.data()));  // the run at 20 is passed by
  EXPECT_EQ(out, Expected(volume, 31, kBlock));
  EXPECT_EQ(device.reads, 5);
}

// The background read ends (or, not begun yet, is dropped) before the buffer it fills goes:
// under the address sanitizer a late write would show.
TEST_F(BlockReaderTest, AReaderGoneWithAReadInTheBackgroundLeavesNothingRunning) {
  const auto volume = Counting(64 * 65536);
  MemorySource device(volume);
  {
    BlockReader reader(65536, volume.size(), Works());
    std::vector<std::uint8_t> out(65536);
    ASSERT_TRUE(reader.Read(device, 0, 1, out.data()));
    ASSERT_TRUE(reader.ReadAhead(device, 1, 15));
  }
  const int reads = device.reads;
  EXPECT_TRUE(reads == 1 || reads == 2) << reads;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(device.reads, reads);
}

}  // namespace
}  // namespace dorvexcore
