/*
 * Pins down BitMap's byte layout and edge behaviour by comparing whole byte arrays, which BytesOf
 * copies out, so that a stray write to a neighbouring bit shows as well as a missing one. The
 * constructor takes a size in bytes, while Set, Clear and Test take bit indexes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dorvexcore/blocks/BitMap.h"

namespace dorvexcore {
namespace {

std::vector<std::uint8_t> BytesOf(const BitMap& map) {
  std::vector<std::uint8_t> bytes(map.ByteCount());
  map.CopyTo(bytes.data());
  return bytes;
}

TEST(BitMap, ZeroBytesStillGivesOneClearByte) {
  BitMap map(0);
  EXPECT_EQ(map.ByteCount(), 1u);
  EXPECT_EQ(map.BitCount(), 8u);
  EXPECT_EQ(BytesOf(map), std::vector<std::uint8_t>{0});
}

TEST(BitMap, BitsLiveLowBitFirstInTheirByte) {
  BitMap map(2);
  map.Set(0);
  map.Set(9);
  map.Set(15);
  // Bit 9 is bit 1 of byte 1 (0x02) and bit 15 its bit 7 (0x80), together 0x82.
  EXPECT_EQ(BytesOf(map), (std::vector<std::uint8_t>{0x01, 0x82}));
  EXPECT_TRUE(map.Test(9));
  EXPECT_FALSE(map.Test(8));
  map.Clear(15);
  EXPECT_EQ(BytesOf(map), (std::vector<std::uint8_t>{0x01, 0x02}));
}

TEST(BitMap, IndexesPastTheEndAreIgnored) {
  BitMap map(1);
  map.Set(8);
  map.Set(~0ull);
  EXPECT_EQ(BytesOf(map), std::vector<std::uint8_t>{0});
  // With all bits set, a Clear that strayed into the byte would show; on zeros it would not.
  map.Invert();
  map.Clear(8);
  EXPECT_EQ(BytesOf(map), std::vector<std::uint8_t>{0xff});
  EXPECT_FALSE(map.Test(8));
  EXPECT_FALSE(map.Test(~0ull));
}

TEST(BitMap, InvertComplementsSpareBitsToo) {
  BitMap map(2);
  map.Set(3);
  map.Invert();
  EXPECT_EQ(BytesOf(map), (std::vector<std::uint8_t>{0xf7, 0xff}));
}

// Each common byte becomes other & ~self, so 0x0f against 0xff gives 0xf0.
TEST(BitMap, AndNotKeepsOtherBitsThatAreClearHere) {
  struct Case {
    std::vector<std::uint8_t> self, other, expected;
  };
  const Case cases[] = {
      {{0x0f}, {0xff}, {0xf0}},
      {{0xff}, {0x0f}, {0x00}},
      {{0x00}, {0x5a}, {0x5a}},
      // The tail of the longer bitmap is left as it was.
      {{0x01, 0x33, 0x44}, {0x03}, {0x02, 0x33, 0x44}},
      // A longer other bitmap contributes only the common bytes.
      {{0x00}, {0x11, 0x22}, {0x11}},
  };
  for (const auto& c : cases) {
    BitMap self(c.self.size()), other(c.other.size());
    std::copy(c.self.begin(), c.self.end(), self.Data());
    std::copy(c.other.begin(), c.other.end(), other.Data());
    self.AndNot(other);
    EXPECT_EQ(BytesOf(self), c.expected);
  }
}

}  // namespace
}  // namespace dorvexcore
