/*
 * Carries set bits from a map of one unit size to a map of another by way of byte ranges. Rescale
 * marks the blocks a set unit touches; RescaleAll gets the stricter answer by inverting, calling
 * Rescale and inverting back, so both share one walk.
 */
#include "dorvexcore/blocks/Rescale.h"

#include <algorithm>

namespace dorvexcore {

namespace {

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

BitMap Rescale(const BitMap& units, std::uint64_t unitBytes, std::uint64_t blockBytes,
               std::uint64_t limitBytes) {
  const std::uint64_t coveredByUnits = units.BitCount() * unitBytes;
  BitMap blocks(CeilDiv(CeilDiv(coveredByUnits, blockBytes), 8));
  const std::uint64_t covered = std::min(coveredByUnits, limitBytes);
  const std::uint8_t* bytes = units.Data();
  for (std::uint64_t byteIndex = 0; byteIndex < units.ByteCount(); ++byteIndex) {
    if (bytes[byteIndex] == 0) {
      continue;
    }
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (!((bytes[byteIndex] >> bit) & 1)) {
        continue;
      }
      const std::uint64_t begin = (byteIndex * 8 + bit) * unitBytes;
      if (begin >= covered) {
        return blocks;
      }
      const std::uint64_t end = std::min(begin + unitBytes, covered);
      // end - 1 is the unit's last byte: with 4096-byte units and 65536-byte blocks, unit 15 ends
      // at 65536 yet sets block 0 only.
      for (std::uint64_t j = begin / blockBytes; j <= (end - 1) / blockBytes; ++j) {
        blocks.Set(j);
      }
    }
  }
  return blocks;
}

BitMap RescaleAll(const BitMap& units, std::uint64_t unitBytes, std::uint64_t blockBytes,
                  std::uint64_t limitBytes) {
  BitMap untrusted = units;
  untrusted.Invert();
  BitMap blocks = Rescale(untrusted, unitBytes, blockBytes, limitBytes);
  blocks.Invert();
  const std::uint64_t covered = std::min(units.BitCount() * unitBytes, limitBytes);
  // The second inversion also set the blocks past the limit, which no unit had marked; with 100000
  // covered bytes and 65536-byte blocks, clearing starts at block 2.
  for (std::uint64_t j = CeilDiv(covered, blockBytes); j < blocks.BitCount(); ++j) {
    blocks.Clear(j);
  }
  return blocks;
}

}  // namespace dorvexcore
