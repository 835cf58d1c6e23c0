/*
 * Keeps the bits in a byte vector sized once at construction; single-bit calls check their index
 * against it, while whole-map calls work byte by byte.
 */
#include "dorvexcore/blocks/BitMap.h"

#include <algorithm>
#include <cstring>

namespace dorvexcore {

BitMap::BitMap(std::uint64_t byteCount) : bits_(std::max<std::uint64_t>(byteCount, 1), 0) {}

bool BitMap::Test(std::uint64_t i) const {
  if (i >= BitCount()) {
    return false;
  }
  return (bits_[i / 8] >> (i % 8)) & 1;
}

void BitMap::Set(std::uint64_t i) {
  if (i < BitCount()) {
    bits_[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
}

void BitMap::Clear(std::uint64_t i) {
  if (i < BitCount()) {
    bits_[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8)));
  }
}

// The buffer must have room for ByteCount() bytes.
void BitMap::CopyTo(std::uint8_t* buffer) const { std::memcpy(buffer, bits_.data(), bits_.size()); }

void BitMap::Invert() {
  for (auto& byte : bits_) {
    byte = static_cast<std::uint8_t>(~byte);
  }
}

// With 0110 here and 0011 in other, the result is 0001: only bits set in other and clear here
// survive.
void BitMap::AndNot(const BitMap& other) {
  const auto common = std::min(bits_.size(), other.bits_.size());
  for (std::size_t i = 0; i < common; ++i) {
    bits_[i] = static_cast<std::uint8_t>(other.bits_[i] & ~bits_[i]);
  }
}

}  // namespace dorvexcore
