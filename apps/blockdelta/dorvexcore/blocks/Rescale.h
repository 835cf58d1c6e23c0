#pragma once

#include <cstdint>

#include "dorvexcore/blocks/BitMap.h"

namespace dorvexcore {

// Converts a bitmap of unitBytes-byte units into one of blockBytes-byte blocks.
// Block j is set when any set unit overlaps the bytes from j * blockBytes up to the
// next block or to limitBytes, whichever comes first; a unit that a block covers only
// in part counts, so no changed byte is ever left out. The result has one bit for every
// block that starts inside the bytes the units cover (the last one possibly partial),
// and at least one byte. Both sizes must be non-zero.
BitMap Rescale(const BitMap& units, std::uint64_t unitBytes, std::uint64_t blockBytes,
               std::uint64_t limitBytes);

// The same conversion for a map of units whose content may be trusted: block j is set only
// when every unit it overlaps below limitBytes is set, since a block is only as trustworthy
// as its least trustworthy part. Blocks that start at or past limitBytes stay clear.
BitMap RescaleAll(const BitMap& units, std::uint64_t unitBytes, std::uint64_t blockBytes,
                  std::uint64_t limitBytes);

}  // namespace dorvexcore
