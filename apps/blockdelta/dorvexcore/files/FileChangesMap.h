#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dorvexcore/blocks/BitMap.h"
#include "dorvexcore/files/FileLayout.h"

namespace dorvexcore::files {

// Byte count of a file's change map: one bit per file block of `blockSize` bytes.
std::uint64_t FileMapBytes(std::uint64_t fileSize, std::uint64_t blockSize);

// The changed-block map of one file (bit k: the file bytes from k * blockSize): the file
// blocks whose data lies at other volume offsets than in the start shadow copy, or whose
// clusters overlap a changed volume block of `diff`. `start` is absent when the file did not
// exist at the start; then, and when the file is resident or changed its kind, every bit
// is set. A compression unit is marked whole when any of its stored clusters changed.
std::vector<std::uint8_t> MapFileChanges(const FileLayout& end, const std::optional<FileLayout>& start,
                                         const BitMap& diff, std::uint64_t blockSize, std::uint64_t clusterSize);

// Clears from `diff` every volume block that lies wholly inside the clusters of the given
// files; runs that touch on disk are merged first, so a block straddling their seam goes too.
void ExcludeRuns(std::vector<DataRun> runs, BitMap& diff, std::uint64_t blockSize);

}  // namespace dorvexcore::files
