/*
 * Resolves the devices behind one tracked volume. OpenVolume yields a volume with a valid
 * diff-area header, FindStorage follows that volume's storage GUID to the volume holding the diff
 * area, and OpenSnapshotSource tries successive device names for one shadow copy. Each device goes
 * through OpenCached, so reads share the same cache unit size.
 */
#include "dorvexcore/volume/VolumeProvider.h"

#include "dorvexcore/vss/records/HeaderRecord.h"
#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore {

using ntfsparsercore::ReportError;

// OpenCached dereferences the source factory without a check, so a default one fills an empty slot
// here. The volume enumerator may stay null, which FindStorage handles.
VolumeProvider::VolumeProvider(SystemAccess access) : access_(std::move(access)) {
  if (!access_.sources) {
    access_.sources = std::make_shared<ntfsparsercore::io::SourceFactory>();
  }
}

std::shared_ptr<ntfsparsercore::io::ISource> VolumeProvider::OpenCached(const std::string& path) {
  return access_.sources->wrap(access_.sources->open(path), cacheUnit);
}

std::shared_ptr<vss::VssVolume> VolumeProvider::OpenVolume(const std::string& path) {
  // On Windows a volume name with a trailing backslash names the root directory; without it, the
  // volume device that raw reads need.
  std::string name = path;
  if (!name.empty() && name.back() == '\\') {
    name.pop_back();
  }
  auto volume = std::make_shared<vss::VssVolume>(OpenCached(name));
  if (volume->StorageGuid().IsEmpty()) {
    ReportError(ntfsparsercore::kErrorDiffArea, "Invalid storage with empty guid");
    return nullptr;
  }
  return volume;
}

std::shared_ptr<vss::VssVolume> VolumeProvider::FindStorage(const std::shared_ptr<vss::VssVolume>& volume) {
  if (!volume || volume->StorageGuid().IsEmpty()) {
    ReportError(ntfsparsercore::kErrorDiffArea, "Unable to find storage by empty guid");
    return nullptr;
  }
  // Comparing the GUIDs first avoids enumerating and opening other volumes when the diff area is
  // on the tracked volume itself.
  if (volume->VolumeGuid() == volume->StorageGuid()) {
    return volume;
  }
  if (!access_.volumes) {
    return nullptr;
  }
  const auto names = access_.volumes->ListVolumes();
  if (!names) {
    return nullptr;
  }
  for (const auto& name : *names) {
    // Each candidate without a usable header queues its own errors, so the queue can hold entries
    // even when the search succeeds.
    auto candidate = OpenVolume(name);
    if (candidate && candidate->VolumeGuid() == volume->StorageGuid()) {
      return candidate;
    }
  }
  return nullptr;
}

std::shared_ptr<ntfsparsercore::io::ISource> VolumeProvider::OpenSnapshotSource(const vss::Snapshot& snapshot,
                                                                                const vss::VssVolume& storage) {
  // BuildSequence sets device paths only on the first and last snapshots of a run; those in
  // between start with the store GUID form.
  const std::string devicePath = snapshot.DevicePath();
  if (!devicePath.empty()) {
    if (auto source = OpenCached(devicePath)) {
      return source;
    }
  }
  if (auto source = OpenCached("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy{" +
                               GuidToString(snapshot.StoreGuid()) + "}")) {
    return source;
  }
  auto record = storage.OpenRecord(snapshot.StoreHeaderOffset());
  const auto header = vss::records::HeaderRecord::Read(*record);
  return OpenCached("\\\\?\\GLOBALROOT\\Device\\CSV{" + GuidToString(header.shadowCopyGuid) + "}");
}

}  // namespace dorvexcore
