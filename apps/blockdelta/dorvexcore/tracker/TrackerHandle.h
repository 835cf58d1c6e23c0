#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dorvexcore/blocks/BlockProcessor.h"
#include "dorvexcore/volume/SystemAccess.h"
#include "dorvexcore/volume/VolumeProvider.h"
#include "ntfsparsercore/volume/NtfsVolume.h"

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

  // The changed-block map of one file of the volume ("/"-separated lower-case path from the
  // root): kSizeAnswered, kDone or kBadArgument as GetDiffBitmap; kNotFound when the file is
  // not on the end shadow copy or its NTFS view cannot be opened.
  int GetFileChangesMap(const std::string& path, void* map, std::uint64_t* ioSize);
  // A second handle over the same bitmaps, sources and views, with the named files' blocks
  // cleared from the shared changed-block bitmap (so from this handle's too). kNotFound, with
  // nothing cleared and no handle made, when a path is not on the end shadow copy.
  int ExcludeFiles(const std::vector<std::string>& paths, std::unique_ptr<TrackerHandle>& excluded);

  // Opens the NTFS views that are still missing; one that cannot be opened stays missing
  // and is tried again next time.
  void OpenViews();

  BlockProcessor& BlockEngine() { return *blockEngine_; }
  const std::shared_ptr<ntfsparsercore::NtfsVolume>& StartView() const { return startView_; }
  const std::shared_ptr<ntfsparsercore::NtfsVolume>& EndView() const { return endView_; }

  // Cache of the master file table behind each NTFS view.
  static constexpr std::uint64_t kViewCacheBytes = 52428800;

  // A handle over an engine that is already prepared, with no volume provider.
  TrackerHandle(std::unique_ptr<BlockProcessor> engine, std::shared_ptr<ntfsparsercore::NtfsVolume> startView,
                std::shared_ptr<ntfsparsercore::NtfsVolume> endView);

 private:
  TrackerHandle(std::unique_ptr<VolumeProvider> provider, std::unique_ptr<BlockProcessor> engine);

  std::unique_ptr<VolumeProvider> volumeProvider_;
  std::unique_ptr<BlockProcessor> blockEngine_;
  std::shared_ptr<ntfsparsercore::NtfsVolume> startView_;
  std::shared_ptr<ntfsparsercore::NtfsVolume> endView_;
};

}  // namespace dorvexcore
