/*
 * Feeds hand-built bytes to the NTFS run-list decoder and the LZNT1 decompressor and compares the
 * results with values worked out by hand. Run lists go through Decode, which serves a vector on
 * demand; compressed input goes to DecompressUnit straight from memory. Both tables mix
 * well-formed and damaged input. Damage ends the decoding, and runs decoded before it are kept.
 * The cases share no state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ntfsparsercore/attributes/readers/Lznt1.h"
#include "ntfsparsercore/attributes/readers/PlainAttributeReader.h"

namespace {

using ntfsparsercore::attributes::readers::DataRun;
using ntfsparsercore::attributes::readers::DecodeRunList;
using ntfsparsercore::attributes::readers::DecompressUnit;

// Bytes past the end of the list read as 0, which is also the header that ends a run list, so a
// truncated list stops instead of reading outside the vector. {0x11, 0x01} gets delta 0 this way,
// hence one run at cluster 0.
std::vector<DataRun> Decode(const std::vector<std::uint8_t>& list) {
  std::vector<DataRun> runs;
  DecodeRunList(
      [&list](std::uint8_t* into, std::uint64_t n, std::uint64_t at) {
        for (std::uint64_t i = 0; i < n; ++i) into[i] = at + i < list.size() ? list[at + i] : 0;
      },
      4096, runs);
  return runs;
}

constexpr std::uint64_t K = 4096;

TEST(RunListTest, DecodesLengthsAndSignedDeltas) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> list;
    std::vector<DataRun> runs;
  };
  // The low half of a header byte counts length bytes, the high half delta bytes. Deltas are
  // signed and relative to the previous run: 0xF0 is -16, so 0x40 becomes 0x30, while 5 - 16 falls
  // below zero and ends the list.
  const Case cases[] = {
      {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0x18 * K, 0x5634 * K, 0x18 * K}}},
      {"deltas add up", {0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00},
       {{0x30 * K, 0x60 * K, 0x30 * K}, {0x10 * K, 0x160 * K, 0x10 * K}}},
      {"one-byte negative delta", {0x11, 0x01, 0x40, 0x11, 0x01, 0xF0, 0x00}, {{K, 0x40 * K, K}, {K, 0x30 * K, K}}},
      {"five-byte delta, top bit clear", {0x51, 0x01, 0x80, 0, 0, 0, 0, 0x00}, {{K, 128 * K, K}}},
      {"five-byte negative delta", {0x51, 0x01, 0, 0, 0, 0, 0x02, 0x51, 0x01, 0, 0, 0, 0, 0xFF, 0x00},
       {{K, (std::uint64_t{2} << 32) * K, K}, {K, (std::uint64_t{1} << 32) * K, K}}},
      {"sparse run", {0x02, 0x10, 0x00, 0x00}, {{16 * K, 0, 16 * K}}},
      {"length field of 9 bytes ends the list", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {}},
      {"cluster before the volume ends the list", {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0, 0x00}, {{K, 5 * K, K}}},
      {"length past 64-bit bytes ends the list", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, {}},
      {"list running off its bytes ends", {0x11, 0x01}, {{K, 0, K}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.list), c.runs);
  }
}

// The low 12 bits of the header hold the size minus one, and a clear bit 15 marks raw bytes: 4096
// gives 0x3FFF. Sizes outside 1 to 4096 would spill into the upper bits.
std::vector<std::uint8_t> StoredChunk(std::size_t bytes, std::uint8_t fill) {
  std::vector<std::uint8_t> chunk(2 + bytes, fill);
  const auto header = static_cast<std::uint16_t>(0x3000 | (bytes - 1));
  chunk[0] = static_cast<std::uint8_t>(header);
  chunk[1] = static_cast<std::uint8_t>(header >> 8);
  return chunk;
}

TEST(Lznt1Test, DecodesChunksAndStopsAtDamage) {
  // Flag byte 0x08 makes three literals and then a reference. At output position 3, 0x2006 means
  // go back 2 + 1 = 3 and copy 6 + 3 = 9 bytes, 12 in all. The source overlaps the bytes being
  // written.
  const std::vector<std::uint8_t> abc = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stored;
    std::string expected;  // or, when empty, `expectedBytes` bytes of `fill`
    std::size_t expectedBytes = 0;
    std::uint8_t fill = 0;
  };
  std::vector<std::uint8_t> padded = abc;
  padded.resize(4096, 0);  // zero header: the rest of the cluster is padding
  std::vector<std::uint8_t> twoChunks = StoredChunk(4096, 'x');
  for (std::uint8_t b : abc) twoChunks.push_back(b);
  std::vector<std::uint8_t> overrun = StoredChunk(4096, 'y');
  const Case cases[] = {
      {"stored chunk of 4096 bytes", StoredChunk(4096, 'z'), "", 4096, 'z'},
      {"back-references copy overlapping bytes", abc, "abcabcabcabc"},
      {"zero header skips its cluster", padded, "abcabcabcabc"},
      {"a chunk after a stored chunk", twoChunks, std::string(4096, 'x') + "abcabcabcabc"},
      {"reference before the first byte", {0x03, 0xB0, 0x01, 0x06, 0x20}, ""},
      {"reference farther back than the output", {0x04, 0xB0, 0x02, 'a', 0x06, 0x20}, ""},
      {"chunk longer than the bytes left", {0xFF, 0xBF, 0x00, 'a'}, ""},
      {"one byte left", {0x01}, ""},
      {"stored chunk past the unit", overrun, "", 4096, 'y'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first chunk of this case fills an output of exactly 4096 bytes, so the 'w' chunk
    // appended below must add nothing.
    const std::uint64_t unit = c.stored == overrun ? 4096 : 16 * 4096;
    std::vector<std::uint8_t> in = c.stored;
    if (c.stored == overrun) {
      const auto more = StoredChunk(100, 'w');
      in.insert(in.end(), more.begin(), more.end());
    }
    std::vector<std::uint8_t> out(unit, 0xEE);
    const std::uint64_t produced = DecompressUnit(in.data(), in.size(), out.data(), unit, 0, 4096);
    const std::string expected = c.expected.empty() ? std::string(c.expectedBytes, static_cast<char>(c.fill)) : c.expected;
    // Must hold before the next line, which uses the count as a range end in out.
    ASSERT_EQ(produced, expected.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced)), expected);
  }
}

}  // namespace
