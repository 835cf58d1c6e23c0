// File change maps and exclusion over hand-made run lists: which file blocks are marked and
// which volume blocks are cleared.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dorvexcore/files/FileChangesMap.h"

namespace dorvexcore::files {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The argument of BitMap counts bytes, so DiffWith(64, ...) holds 512 block bits, with just the
// listed ones set.
BitMap DiffWith(std::uint64_t byteCount, const std::vector<std::uint64_t>& set) {
  BitMap diff(byteCount);
  for (const auto i : set) {
    diff.Set(i);
  }
  return diff;
}

FileLayout Plain(std::uint64_t size, std::vector<DataRun> runs) {
  FileLayout layout;
  layout.size = size;
  layout.runs = std::move(runs);
  return layout;
}

// A run of a file that is not compressed: its clusters hold exactly its data.
DataRun Piece(std::uint64_t length, std::uint64_t offset) { return {length, offset, length}; }

TEST(FileChangesMap, MarksMovedAndChangedFileBlocks) {
  const FileLayout twoRuns = Plain(16384, {Piece(8192, 40960), Piece(8192, 81920)});
  // The middle run is a hole, given with offset 0: file blocks 1 and 2 have no clusters, and file
  // block 3 lies in volume block 12 (49152 / 4096).
  FileLayout sparse = Plain(16384, {Piece(4096, 40960), Piece(8192, 0), Piece(4096, 49152)});
  sparse.sparse = true;
  FileLayout resident = Plain(300, {});
  resident.resident = true;
  FileLayout compressedStart = twoRuns;
  compressedStart.compressed = true;
  // A run 32 KiB into a 64 KiB volume block, so each file block overlaps two volume blocks.
  const FileLayout straddling = Plain(131072, {Piece(131072, 688128)});

  struct Case {
    std::string name;
    FileLayout end;
    std::optional<FileLayout> start;
    std::vector<std::uint64_t> changedVolumeBlocks;
    std::uint64_t blockSize;
    Bytes expected;
  };
  // Bit i of the result stands for file block i, lowest bit first. The second run of twoRuns holds
  // file blocks 2 and 3 in volume blocks 20 and 21 (81920 / 4096), so a change in block 21 gives
  // 0x08 and a move of that run gives 0x0C. When there are no runs to compare, the whole byte is
  // 0xFF, although a 16 KiB file has just four blocks of 4 KiB.
  const std::vector<Case> cases = {
      {"missing at the start", twoRuns, std::nullopt, {}, 4096, {0xFF}},
      {"resident at the end", resident, resident, {}, 4096, {0xFF}},
      {"compressed at the start only", twoRuns, compressedStart, {}, 4096, {0xFF}},
      {"same runs, nothing changed under them", twoRuns, twoRuns, {0, 9, 12, 22}, 4096, {0x00}},
      {"one volume block changed under the second run", twoRuns, twoRuns, {21}, 4096, {0x08}},
      {"second run moved", twoRuns, Plain(16384, {Piece(8192, 40960), Piece(8192, 122880)}), {}, 4096, {0x0C}},
      {"first run shorter at the start, the rest moved", twoRuns, Plain(16384, {Piece(4096, 40960), Piece(12288, 204800)}),
       {}, 4096, {0x0E}},
      {"grown by one run", Plain(20480, {Piece(8192, 40960), Piece(8192, 81920), Piece(4096, 90112)}), twoRuns, {}, 4096,
       {0x10}},
      {"sparse run passed over, its clusters not looked at", sparse, sparse, {0, 12}, 4096, {0x08}},
      {"64 KiB file blocks over a changed middle volume block", straddling, straddling, {11}, 65536, {0x03}},
      {"64 KiB file blocks, last volume block only", straddling, straddling, {12}, 65536, {0x02}},
      {"empty file", Plain(0, {}), Plain(0, {}), {0}, 4096, {}},
      {"map byte count rounds up", Plain(9 * 4096 + 1, {Piece(40960, 40960)}), Plain(9 * 4096 + 1, {Piece(40960, 40960)}),
       {19}, 4096, {0x00, 0x02}},
  };
  for (const Case& c : cases) {
    // The diff counts volume blocks of c.blockSize, while the last argument of MapFileChanges is
    // the cluster size. In the 64 KiB cases the run spans bytes 688128 to 819199, so volume block
    // 12 (from 786432) reaches only file block 1 and gives 0x02.
    const BitMap diff = DiffWith(64, c.changedVolumeBlocks);
    EXPECT_EQ(MapFileChanges(c.end, c.start, diff, c.blockSize, 4096), c.expected) << c.name;
    EXPECT_EQ(FileMapBytes(c.end.size, c.blockSize), c.expected.size()) << c.name;
  }
}

TEST(FileChangesMap, MovedDataIsMarkedPerClusterWhenBlocksAreLarger) {
  // Clusters of 4 KiB, file blocks of 16 KiB: a moved 8 KiB run inside file block 0 marks
  // that block only; the last run moved by one cluster marks every block it holds.
  const FileLayout end = Plain(65536, {Piece(8192, 409600), Piece(8192, 1048576), Piece(49152, 2097152)});
  const FileLayout start = Plain(65536, {Piece(8192, 409600), Piece(8192, 819200), Piece(49152, 2097152)});
  EXPECT_EQ(MapFileChanges(end, start, BitMap(64), 16384, 4096), Bytes{0x01});
  // Block 0 still holds the moved 8 KiB run, and the last run covers file offsets 16384 to 65535,
  // which are blocks 1 to 3; together that is 0x0F.
  const FileLayout moved = Plain(65536, {Piece(8192, 409600), Piece(8192, 819200), Piece(49152, 2101248)});
  EXPECT_EQ(MapFileChanges(end, moved, BitMap(64), 16384, 4096), Bytes{0x0F});
}

TEST(FileChangesMap, CompressionUnitIsMarkedWholeWhenAnyStoredClusterChanged) {
  // The third value of a run is its stored length. The second unit keeps 8192 bytes for 65536
  // bytes of data, in volume blocks 26 and 27 (106496 / 4096), so a change in block 27 marks all
  // of file blocks 16 to 31.
  FileLayout file = Plain(131072, {{65536, 40960, 65536}, {65536, 106496, 8192}});
  file.compressed = true;
  const auto changedIn = [&](std::vector<std::uint64_t> blocks) {
    return MapFileChanges(file, file, DiffWith(64, blocks), 4096, 4096);
  };
  EXPECT_EQ(changedIn({27}), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(changedIn({10}), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
  // The clusters past the unit's stored length are not the unit's.
  EXPECT_EQ(changedIn({28}), (Bytes{0x00, 0x00, 0x00, 0x00}));
}

TEST(FileChangesMap, HugeRunsAndFilesStayBounded) {
  // Run lengths far past the volume's bitmap: nothing to mark there, and the walk is not
  // stepped block by block.
  EXPECT_EQ(FileMapBytes(1ull << 50, 131072), (1ull << 50) / 131072 / 8);
  // Adding 4095 to this size before dividing would wrap to 4094 and give no blocks at all; the
  // rounded-up count is 2^52.
  EXPECT_EQ(FileMapBytes(~0ull, 4096), (1ull << 52) / 8);
  const auto sameRuns = MapFileChanges(Plain(1ull << 32, {Piece(1ull << 32, 1ull << 40)}),
                                       Plain(1ull << 32, {Piece(1ull << 32, 1ull << 40)}), BitMap(64), 131072, 4096);
  EXPECT_EQ(sameRuns, Bytes((1ull << 32) / 131072 / 8, 0));
  const auto moved =
      MapFileChanges(Plain(1ull << 32, {Piece(1ull << 32, 1ull << 40)}), Plain(1ull << 32, {Piece(1ull << 32, 4096)}),
                     BitMap(64), 131072, 4096);
  EXPECT_EQ(moved, Bytes((1ull << 32) / 131072 / 8, 0xFF));
}

TEST(ExcludeRuns, ClearsTheBlocksLyingWhollyInTheRuns) {
  struct Case {
    std::string name;
    std::vector<DataRun> runs;
    Bytes expected;
  };
  // A block is cleared only if every byte of it is excluded. The runs 6144 to 10239 and 10240 to
  // 14335 hold no whole block on their own, but merged they cover block 2 (8192 to 12287), hence
  // 0xFB. Starting the second run at 10241 leaves one byte of block 2 outside, so nothing is
  // cleared.
  const std::vector<Case> cases = {
      {"bytes 1000 to 10999 cover block 1 only", {{10000, 1000, 10000}}, {0xFD, 0xFF}},
      {"touching runs merge over the seam, in any order", {{4096, 10240, 4096}, {4096, 6144, 4096}}, {0xFB, 0xFF}},
      {"runs with a gap do not merge", {{4096, 6144, 4096}, {4096, 10241, 4096}}, {0xFF, 0xFF}},
      {"the stored length counts, not the data length", {{65536, 8192, 8192}}, {0xF3, 0xFF}},
      {"sparse runs hold no clusters", {{65536, 0, 65536}}, {0xFF, 0xFF}},
      {"aligned runs, one reaching the bitmap's end", {{4096, 0x3000, 4096}, {16384, 49152, 16384}}, {0xF7, 0x0F}},
      {"a run past the bitmap", {{8192, 1ull << 40, 8192}}, {0xFF, 0xFF}},
      {"no runs", {}, {0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    BitMap diff(2);
    // Exclusion can only be seen on set bits, so all 16 blocks start out as changed.
    diff.Invert();
    ExcludeRuns(c.runs, diff, 4096);
    Bytes got(2);
    diff.CopyTo(got.data());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace dorvexcore::files
