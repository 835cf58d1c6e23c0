#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dorvexcore/blocks/Rescale.h"

namespace dorvexcore {
namespace {

constexpr std::uint64_t kUnit = 16384;

BitMap UnitsWith(std::uint64_t byteCount, std::initializer_list<std::uint64_t> set) {
  BitMap map(byteCount);
  for (auto u : set) {
    map.Set(u);
  }
  return map;
}

std::vector<std::uint64_t> SetBits(const BitMap& map) {
  std::vector<std::uint64_t> bits;
  for (std::uint64_t i = 0; i < map.BitCount(); ++i) {
    if (map.Test(i)) {
      bits.push_back(i);
    }
  }
  return bits;
}

TEST(Rescale, SmallMapsToTheUsualBlockSizes) {
  struct Case {
    std::uint64_t unitBytes;
    std::initializer_list<std::uint64_t> units;
    std::uint64_t block;
    std::uint64_t expectedBytes;
    std::vector<std::uint64_t> expectedBlocks;
  };
  const Case cases[] = {
      {1, {0}, 4096, 4, {0, 1, 2, 3}},
      {1, {0}, 131072, 1, {0}},
      {1, {0}, 32768, 1, {0}},
      // Unit 1 straddles the border between the first two 20 KiB blocks.
      {1, {1}, 20480, 1, {0, 1}},
      // A 12 KiB block can touch two units: block 1 (12-24 KiB) overlaps units 0 and 1.
      {1, {1}, 12288, 2, {1, 2}},
      // The last unit of the map lies in the final, partial 36 KiB block.
      {1, {7}, 36864, 1, {3}},
      {2, {8, 15}, 65536, 1, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block);
    const BitMap blocks = Rescale(UnitsWith(c.unitBytes, c.units), kUnit, c.block, ~0ull);
    EXPECT_EQ(blocks.ByteCount(), c.expectedBytes);
    EXPECT_EQ(SetBits(blocks), c.expectedBlocks);
  }
}

TEST(Rescale, AllNeedsEveryOverlappedUnit) {
  // 32 KiB blocks: block 0 covers units 0 and 1, block 1 units 2 and 3.
  EXPECT_EQ(SetBits(RescaleAll(UnitsWith(1, {0, 2, 3}), kUnit, 32768, ~0ull)), (std::vector<std::uint64_t>{1}));
  // A 12 KiB block straddling units 0 and 1 needs both.
  EXPECT_EQ(SetBits(RescaleAll(UnitsWith(1, {0}), kUnit, 12288, ~0ull)), (std::vector<std::uint64_t>{0}));
  // Only the part of a block inside the volume counts; blocks past its end stay clear.
  EXPECT_EQ(SetBits(RescaleAll(UnitsWith(1, {0, 1, 2}), kUnit, 36864, 40960)), (std::vector<std::uint64_t>{0, 1}));
}

TEST(Rescale, LimitLeavesOutUnitsAndBlocksPastTheVolumeEnd) {
  // A 40 KiB volume: units 0-2 exist (the third only in part), the map has 8.
  const BitMap units = UnitsWith(1, {2, 3, 7});
  const BitMap blocks = Rescale(units, kUnit, 8192, 40960);
  EXPECT_EQ(blocks.ByteCount(), 2u);
  EXPECT_EQ(SetBits(blocks), (std::vector<std::uint64_t>{4}));
}

// Reference: block j is set exactly when some set unit shares a byte with it below the limit.
std::vector<std::uint64_t> OverlappingBlocks(const BitMap& units, std::uint64_t block, std::uint64_t limit) {
  const std::uint64_t covered = std::min(units.BitCount() * kUnit, limit);
  const std::uint64_t blockCount = (units.BitCount() * kUnit + block - 1) / block;
  std::vector<std::uint64_t> expected;
  for (std::uint64_t j = 0; j < blockCount; ++j) {
    const std::uint64_t begin = j * block, end = std::min((j + 1) * block, covered);
    if (begin >= end) {
      continue;
    }
    for (std::uint64_t u = 0; u < units.BitCount(); ++u) {
      const std::uint64_t uBegin = u * kUnit, uEnd = uBegin + kUnit;
      if (units.Test(u) && uBegin < end && begin < uEnd) {
        expected.push_back(j);
        break;
      }
    }
  }
  return expected;
}

// Reference: block j is set exactly when every unit it shares a byte with below the limit is set.
std::vector<std::uint64_t> WhollyCoveredBlocks(const BitMap& units, std::uint64_t block, std::uint64_t limit) {
  const std::uint64_t covered = std::min(units.BitCount() * kUnit, limit);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t j = 0; j * block < covered; ++j) {
    const std::uint64_t begin = j * block, end = std::min((j + 1) * block, covered);
    bool all = true;
    for (std::uint64_t u = begin / kUnit; u * kUnit < end; ++u) {
      all = all && units.Test(u);
    }
    if (all) {
      expected.push_back(j);
    }
  }
  return expected;
}

TEST(Rescale, MarksExactlyTheOverlappingOrWhollyCoveredBlocksForEveryBlockSize) {
  std::mt19937_64 random(20261217);
  for (int round = 0; round < 60; ++round) {
    const std::uint64_t byteCount = 1 + random() % 24;
    BitMap units(byteCount);
    const unsigned density = random() % 100;
    for (std::uint64_t u = 0; u < units.BitCount(); ++u) {
      if (random() % 100 < density) {
        units.Set(u);
      }
    }
    const std::uint64_t covered = units.BitCount() * kUnit;
    // Half the rounds end the volume inside the map, on any 512-byte sector.
    const std::uint64_t limit = round % 2 ? covered : (random() % (covered / 512 + 1)) * 512;
    for (std::uint64_t block = 4096; block <= 131072; block += 4096) {
      SCOPED_TRACE(testing::Message() << "round " << round << " block " << block << " limit " << limit);
      const BitMap blocks = Rescale(units, kUnit, block, limit);
      const std::uint64_t blockCount = (covered + block - 1) / block;
      EXPECT_EQ(blocks.ByteCount(), std::max<std::uint64_t>((blockCount + 7) / 8, 1));
      ASSERT_EQ(SetBits(blocks), OverlappingBlocks(units, block, limit));
      const BitMap trusted = RescaleAll(units, kUnit, block, limit);
      EXPECT_EQ(trusted.ByteCount(), blocks.ByteCount());
      ASSERT_EQ(SetBits(trusted), WhollyCoveredBlocks(units, block, limit));
    }
  }
}

}  // namespace
}  // namespace dorvexcore
