/*
 * Ties one block engine to the calls made on a handle and turns its results into status codes.
 * Open finds the volume and its storage and prepares the engine; GetDiffBitmap and GetBlock then
 * work on the engine directly. The file calls first have OpenViews fill in the NTFS views, which
 * stay with the handle, and then make a FileChangeTracker over the engine and those views.
 */
#include "dorvexcore/tracker/TrackerHandle.h"

#include <utility>

#include "dorvexcore/files/FileChangeTracker.h"
#include "dorvexcore/vss/api/ContextHolder.h"
#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore {

using ntfsparsercore::ReportError;

TrackerHandle::TrackerHandle(std::unique_ptr<VolumeProvider> provider, std::unique_ptr<BlockProcessor> engine)
    : volumeProvider_(std::move(provider)), blockEngine_(std::move(engine)) {}

// volumeProvider_ stays empty here: the calls made after Open work from the engine and the views
// alone.
TrackerHandle::TrackerHandle(std::unique_ptr<BlockProcessor> engine, std::shared_ptr<ntfsparsercore::NtfsVolume> startView,
                             std::shared_ptr<ntfsparsercore::NtfsVolume> endView)
    : blockEngine_(std::move(engine)), startView_(std::move(startView)), endView_(std::move(endView)) {}

std::unique_ptr<TrackerHandle> TrackerHandle::Open(const SystemAccess& access, const std::string& volumePath,
                                                   const std::string& startSnapshotId,
                                                   const std::string& endSnapshotId, std::uint64_t blockSize,
                                                   std::uint32_t flags) {
  std::unique_ptr<TrackerHandle> handle(
      new TrackerHandle(std::make_unique<VolumeProvider>(access), std::make_unique<BlockProcessor>(blockSize, flags)));
  // The volumes, the context and the identifiers live only for the opening; the handle keeps
  // what its block engine keeps.
  auto volume = handle->volumeProvider_->OpenVolume(volumePath);
  if (!volume) {
    ReportError(ntfsparsercore::kErrorIo, "Can't open volume %s", volumePath.c_str());
    return nullptr;
  }
  auto storage = handle->volumeProvider_->FindStorage(volume);
  if (!storage) {
    ReportError(ntfsparsercore::kErrorIo, "Can't open storage");
    return nullptr;
  }
  vss::api::ContextHolder context(access.snapshots);
  const std::pair<std::string, std::string> ids(startSnapshotId, endSnapshotId);
  // Prepare comes last because it needs the volume, its storage and the snapshot context; on a
  // nonzero result the half-built handle is freed on return.
  if (handle->blockEngine_->Prepare(context, *handle->volumeProvider_, *volume, *storage, ids) != 0) {
    return nullptr;
  }
  return handle;
}

int TrackerHandle::GetDiffBitmap(void* buffer, std::uint64_t* ioSize) const {
  const auto diff = blockEngine_->DiffBitmap();
  if (!diff) {
    return kBadArgument;
  }
  if (buffer == nullptr) {
    *ioSize = diff->ByteCount();
    return kSizeAnswered;
  }
  // A short buffer is refused with *ioSize unchanged; a longer one is accepted and *ioSize shrinks
  // to the bytes copied, so 4096 offered for a 1000-byte map comes back as 1000.
  if (*ioSize < diff->ByteCount()) {
    return kBadArgument;
  }
  *ioSize = diff->ByteCount();
  diff->CopyTo(static_cast<std::uint8_t*>(buffer));
  return kDone;
}

int TrackerHandle::GetBlock(void* buffer, std::uint64_t* ioSize, std::uint64_t* blockIndexOut, bool compare) {
  const std::int64_t result = blockEngine_->NextChangedBlock(buffer, ioSize, compare);
  // The end of the walk is tested before the sign, so it is told apart from a failure even if its
  // value is negative.
  if (result == BlockProcessor::kNoMoreBlocks) {
    return kNoMoreBlocks;
  }
  if (result < 0) {
    return kBufferOrReadFailure;
  }
  if (blockIndexOut != nullptr) {
    *blockIndexOut = static_cast<std::uint64_t>(result);
  }
  return kDone;
}

void TrackerHandle::OpenViews() {
  // A view already there is kept; one that could not be opened stays empty and is tried again at
  // the next file call.
  if (!startView_) {
    if (auto source = blockEngine_->StartSource()) {
      startView_ = ntfsparsercore::OpenNtfsVolume(std::move(source), kViewCacheBytes);
    }
  }
  if (!endView_) {
    if (auto source = blockEngine_->EndSource()) {
      endView_ = ntfsparsercore::OpenNtfsVolume(std::move(source), kViewCacheBytes);
    }
  }
}

int TrackerHandle::GetFileChangesMap(const std::string& path, void* map, std::uint64_t* ioSize) {
  OpenViews();
  FileChangeTracker tracker(*blockEngine_, startView_, endView_);
  switch (tracker.MapFileChanges(path, map, ioSize)) {
    case FileChangeTracker::Outcome::kDone:
      return kDone;
    case FileChangeTracker::Outcome::kSizeAnswered:
      return kSizeAnswered;
    case FileChangeTracker::Outcome::kTooSmall:
      return kBadArgument;
    case FileChangeTracker::Outcome::kNotFound:
      break;
  }
  return kNotFound;
}

int TrackerHandle::ExcludeFiles(const std::vector<std::string>& paths, std::unique_ptr<TrackerHandle>& excluded) {
  OpenViews();
  FileChangeTracker tracker(*blockEngine_, startView_, endView_);
  std::unique_ptr<BlockProcessor> engine;
  if (tracker.Exclude(paths, engine) != FileChangeTracker::Outcome::kDone) {
    return kNotFound;
  }
  // The new handle shares ownership of the views, so its file calls need not reopen them and they
  // outlive this handle if need be; a view still empty is passed on empty, and the new handle's
  // own OpenViews tries it again.
  excluded = std::make_unique<TrackerHandle>(std::move(engine), startView_, endView_);
  return kDone;
}

}  // namespace dorvexcore
