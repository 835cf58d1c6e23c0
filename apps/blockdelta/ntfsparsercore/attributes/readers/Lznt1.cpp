/*
 * Unpacks LZNT1 data, a row of chunks that each open with a 16-bit header. DecompressUnit steps
 * over the chunks and appends their output, while DecodeChunk reads one header and then skips,
 * copies or hands the payload to DecodeTokens. Each chunk is given its own output start, so a back
 * reference cannot reach into an earlier chunk. A failed chunk comes back as zero counts, and the
 * unit then ends with the whole chunks already done.
 */
#include "ntfsparsercore/attributes/readers/Lznt1.h"

#include <cstring>

#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/layout/NtfsLayout.h"

namespace ntfsparsercore::attributes::readers {

namespace {

struct Chunk {
  // 0 marks a chunk that could not be decoded; a decoded or skipped one consumes at least 1 byte,
  // so the loop in DecompressUnit keeps moving.
  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
};

// Decodes the compressed payload in[0, payload) into out[0, room). False when the data
// would step outside either buffer.
bool DecodeTokens(const std::uint8_t* in, std::uint64_t payload, std::uint8_t* out, std::uint64_t room,
                  std::uint64_t& produced) {
  std::uint64_t o = 0;
  std::uint64_t i = 0;
  while (i < payload) {
    const std::uint8_t flags = in[i++];
    for (int bit = 0; bit < 8 && i < payload; ++bit) {
      if ((flags & (1u << bit)) == 0) {
        if (o >= room) return false;
        out[o++] = in[i++];
        continue;
      }
      if (i + 2 > payload || o == 0) return false;
      const std::uint16_t token = io::LoadLe16(in + i);
      i += 2;
      // How the 16 bits are split depends on the output so far: up to 16 bytes leave 4 bits for
      // the displacement and 12 for the length, and each doubling after that moves one more bit to
      // the displacement. With 3 bytes out, token 0x2001 gives displacement 2 and count 4, which
      // turns abc into abcabca.
      unsigned k = 0;
      for (std::uint64_t v = o - 1; v >= 16; v >>= 1) ++k;
      const std::uint64_t displacement = token >> (12 - k);
      const std::uint64_t count = (token & (0x0FFFu >> k)) + 3;
      if (displacement + 1 > o || count > room - o) return false;
      // The source may overlap the bytes being written, so the copy must go forward one byte at a
      // time for a short pattern to repeat.
      for (std::uint64_t c = 0; c < count; ++c, ++o) out[o] = out[o - displacement - 1];
    }
  }
  produced = o;
  return true;
}

Chunk DecodeChunk(const std::uint8_t* in, std::uint64_t available, std::uint8_t* out, std::uint64_t room,
                  std::uint64_t positionInCluster, std::uint64_t bytesPerCluster) {
  if (available < layout::kLznt1ChunkHeaderSize) return {};
  const std::uint16_t header = io::LoadLe16(in);
  if (header == 0) {
    return {bytesPerCluster - positionInCluster % bytesPerCluster, 0};
  }
  // The field holds the payload size less one, so a stored 0 stands for 1 byte.
  const std::uint64_t size = (header & layout::kLznt1ChunkSizeMask) + 1;
  const std::uint64_t total = size + layout::kLznt1ChunkHeaderSize;
  if (available < total) return {};
  const std::uint64_t chunkRoom = room < layout::kLznt1ChunkBytes ? room : layout::kLznt1ChunkBytes;
  const std::uint8_t* data = in + layout::kLznt1ChunkHeaderSize;
  if ((header & layout::kLznt1ChunkCompressed) == 0) {
    if (size > chunkRoom) return {};
    std::memcpy(out, data, size);
    return {total, size};
  }
  std::uint64_t produced = 0;
  if (!DecodeTokens(data, size, out, chunkRoom, produced)) return {};
  return {total, produced};
}

}  // namespace

std::uint64_t DecompressUnit(const std::uint8_t* in, std::uint64_t storedLength, std::uint8_t* out,
                             std::uint64_t unitSize, std::uint64_t unitVolumeOffset, std::uint64_t bytesPerCluster) {
  if (bytesPerCluster == 0) return 0;
  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
  while (consumed < storedLength) {
    const Chunk chunk = DecodeChunk(in + consumed, storedLength - consumed, out + produced, unitSize - produced,
                                    unitVolumeOffset + produced, bytesPerCluster);
    if (chunk.consumed == 0) break;
    produced += chunk.produced;
    consumed += chunk.consumed;
    if (produced == unitSize) break;
  }
  return produced;
}

}  // namespace ntfsparsercore::attributes::readers
