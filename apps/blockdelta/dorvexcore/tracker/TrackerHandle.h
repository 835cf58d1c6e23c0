#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dorvexcore/blocks/BlockProcessor.h"
#include "dorvexcore/volume/SystemAccess.h"
#include "dorvexcore/volume/VolumeProvider.h"

namespace dorvexcore {

// Init flag: create the process-wide error queue.
inline constexpr std::uint32_t ExtendedErrorsFlag = 0x20000000;

// Results of the exported functions.
enum TrackerResult : int {
  kDone = 0,
  kSizeAnswered = 1,
  kNoMoreBlocks = 2,
  kBufferOrReadFailure = -1,
  kBadArgument = -2,
  kNotFound = -3,
};

// The object behind a handle of the exported interface: change tracking on one volume
// between two of its shadow copies, prepared once and then walked block by block.
class TrackerHandle {
 public:
  // Opens the volume and the storage volume that holds its diff area, and prepares the
  // block engine between the two shadow copies. Nothing, with the reasons queued, on failure.
  static std::unique_ptr<TrackerHandle> Open(const SystemAccess& access, const std::string& volumePath,
                                             const std::string& startSnapshotId, const std::string& endSnapshotId,
                                             std::uint64_t blockSize, std::uint32_t flags);

  // With a null buffer, *ioSize becomes the bitmap's byte count (kSizeAnswered); else the
  // bitmap is copied when *ioSize is large enough (kDone), or kBadArgument.
  int GetDiffBitmap(void* buffer, std::uint64_t* ioSize) const;
  // The next changed block into `buffer`: kDone with *ioSize the block size and
  // *blockIndexOut (when given) its index; kNoMoreBlocks at the end; kBufferOrReadFailure
  // when *ioSize is below the block size (then set to it) or the read failed.
  int GetBlock(void* buffer, std::uint64_t* ioSize, std::uint64_t* blockIndexOut, bool compare);

  BlockProcessor& BlockEngine() { return *blockEngine_; }

 private:
  TrackerHandle(std::unique_ptr<VolumeProvider> provider, std::unique_ptr<BlockProcessor> engine);

  std::unique_ptr<VolumeProvider> volumeProvider_;
  std::unique_ptr<BlockProcessor> blockEngine_;
};

}  // namespace dorvexcore
