#include <gtest/gtest.h>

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

}  // namespace
}  // namespace dorvexcore
