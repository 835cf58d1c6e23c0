#pragma once

#include <cstdint>

namespace ntfsparsercore::attributes::readers {

// Decompresses one NTFS compression unit of `storedLength` bytes at `in` into `out`, which
// holds `unitSize` bytes, and returns the bytes produced. `unitVolumeOffset` and
// `bytesPerCluster` place the end-of-unit padding: a zero chunk header skips to the next
// cluster. A chunk that would read or write outside its buffers, or refer back before
// its own start, ends the unit with what was produced before it.
std::uint64_t DecompressUnit(const std::uint8_t* in, std::uint64_t storedLength, std::uint8_t* out,
                             std::uint64_t unitSize, std::uint64_t unitVolumeOffset, std::uint64_t bytesPerCluster);

}  // namespace ntfsparsercore::attributes::readers
