// File change maps over the data runs of real NTFS images (make-ntfs-images.sh): a file's map
// holds exactly the file blocks whose clusters overlap a changed volume block, and exclusion
// clears exactly the volume blocks lying wholly in a file's clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dorvexcore/files/FileChangesMap.h"
#include "ntfsparsercore/index/PathLookup.h"
#include "ntfsparsercore/io/SourceFactory.h"
#include "ntfsparsercore/volume/NtfsVolume.h"

namespace {

using dorvexcore::BitMap;
using dorvexcore::files::FileLayout;

const std::string kImages = NTFS_TEST_IMAGES;

FileLayout LayoutOf(const std::string& image, const std::string& path, std::uint64_t* volumeBytes) {
  ntfsparsercore::io::SourceFactory factory;
  auto volume = ntfsparsercore::OpenNtfsVolume(factory.open(kImages + "/" + image), 52428800);
  EXPECT_TRUE(volume);
  auto file = ntfsparsercore::OpenFileByPath(volume, path);
  EXPECT_TRUE(file) << path;
  FileLayout layout;
  layout.size = file->size();
  layout.runs = file->runs();
  layout.resident = file->isResident();
  layout.compressed = file->isCompressed();
  layout.sparse = file->isSparse();
  *volumeBytes = volume->size();
  return layout;
}

// The volume byte that holds each file byte of a file that is not compressed (~0 in holes).
std::vector<std::uint64_t> ClusterOfEachCluster(const FileLayout& file, std::uint64_t cluster) {
  std::vector<std::uint64_t> where;
  for (const auto& run : file.runs) {
    for (std::uint64_t at = 0; at < run.length; at += cluster) {
      where.push_back(run.offset == 0 ? ~0ull : run.offset + at);
    }
  }
  return where;
}

TEST(FileChangesImage, MapHoldsTheFileBlocksOverChangedVolumeBlocks) {
  struct Case {
    const char* path;
    std::uint64_t blockSize;
  };
  std::mt19937_64 random(7);
  for (const Case c : {Case{"/fragmented.bin", 4096}, Case{"/fragmented.bin", 12288}, Case{"/fragmented.bin", 65536},
                       Case{"/sparse.bin", 4096}, Case{"/sparse.bin", 16384}, Case{"/random.bin", 8192}}) {
    std::uint64_t volumeBytes = 0;
    const FileLayout file = LayoutOf("plain.img", c.path, &volumeBytes);
    ASSERT_FALSE(file.runs.empty()) << c.path;
    const std::uint64_t blocks = (volumeBytes + c.blockSize - 1) / c.blockSize;
    for (int round = 0; round < 20; ++round) {
      BitMap diff((blocks + 7) / 8);
      for (std::uint64_t j = 0; j < blocks; ++j) {
        if (random() % 9 == 0) {
          diff.Set(j);
        }
      }
      const auto map = dorvexcore::files::MapFileChanges(file, file, diff, c.blockSize, 4096);
      ASSERT_EQ(map.size(), (file.size + c.blockSize * 8 - 1) / (c.blockSize * 8)) << c.path;
      // Model: file block k is changed when a cluster holding part of it lies in a changed
      // volume block.
      const auto where = ClusterOfEachCluster(file, 4096);
      std::vector<std::uint8_t> expected(map.size());
      for (std::uint64_t i = 0; i < where.size(); ++i) {
        if (where[i] != ~0ull && diff.Test(where[i] / c.blockSize)) {
          const std::uint64_t k = i * 4096 / c.blockSize;
          expected[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
        }
        // A cluster crossing a volume block boundary (block sizes not a multiple of 4 KiB do
        // not occur, so only its own block counts).
      }
      ASSERT_EQ(map, expected) << c.path << " " << c.blockSize << " round " << round;
    }
  }
}

TEST(FileChangesImage, CompressionUnitsAreMarkedWholeOverTheirLength) {
  std::mt19937_64 random(11);
  for (const char* path : {"/mixed.bin", "/text.txt"}) {
    for (const std::uint64_t blockSize : {4096ull, 16384ull}) {
      std::uint64_t volumeBytes = 0;
      const FileLayout file = LayoutOf("compressed.img", path, &volumeBytes);
      ASSERT_TRUE(file.compressed);
      ASSERT_TRUE(std::any_of(file.runs.begin(), file.runs.end(),
                              [](const auto& r) { return r.offset != 0 && r.storedLength < r.length; }))
          << path << " has no compressed unit";
      const std::uint64_t blocks = (volumeBytes + blockSize - 1) / blockSize;
      for (int round = 0; round < 10; ++round) {
        BitMap diff((blocks + 7) / 8);
        for (std::uint64_t j = 0; j < blocks; ++j) {
          if (random() % 40 == 0) diff.Set(j);
        }
        // Model: a unit whose stored clusters touch a changed volume block changes every
        // file block of its data.
        std::vector<std::uint8_t> expected((file.size + blockSize * 8 - 1) / (blockSize * 8));
        std::uint64_t pos = 0;
        for (const auto& run : file.runs) {
          bool hit = false;
          for (std::uint64_t at = 0; run.offset != 0 && at < run.storedLength; at += 4096) {
            hit = hit || diff.Test((run.offset + at) / blockSize);
          }
          for (std::uint64_t at = 0; hit && at < run.length; at += 4096) {
            const std::uint64_t k = (pos + at) / blockSize;
            expected[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
          }
          pos += run.length;
        }
        ASSERT_EQ(dorvexcore::files::MapFileChanges(file, file, diff, blockSize, 4096), expected)
            << path << " " << blockSize << " round " << round;
      }
    }
  }
}

TEST(FileChangesImage, ExclusionClearsTheVolumeBlocksWhollyInTheFile) {
  for (const std::uint64_t blockSize : {4096ull, 12288ull, 65536ull}) {
    std::uint64_t volumeBytes = 0;
    const FileLayout file = LayoutOf("plain.img", "/fragmented.bin", &volumeBytes);
    const std::uint64_t blocks = (volumeBytes + blockSize - 1) / blockSize;
    BitMap diff((blocks + 7) / 8);
    diff.Invert();
    dorvexcore::files::ExcludeRuns(file.runs, diff, blockSize);
    // Model: a volume block is cleared when each of its clusters belongs to the file.
    std::vector<bool> owned(blocks * blockSize / 4096 + 1, false);
    for (const auto offset : ClusterOfEachCluster(file, 4096)) {
      owned[offset / 4096] = true;
    }
    for (std::uint64_t j = 0; j < blocks; ++j) {
      bool whole = true;
      for (std::uint64_t cl = j * blockSize / 4096; cl < (j + 1) * blockSize / 4096; ++cl) {
        whole = whole && owned[cl];
      }
      ASSERT_EQ(diff.Test(j), !whole) << "block " << j << " of " << blockSize;
    }
  }
}

}  // namespace
