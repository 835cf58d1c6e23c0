#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dorvexcore/volume/SystemAccess.h"
#include "dorvexcore/vss/Snapshot.h"
#include "dorvexcore/vss/VssVolume.h"
#include "ntfsparsercore/io/ISource.h"
#include "ntfsparsercore/io/SourceFactory.h"

namespace dorvexcore {

// Finds, for one Init, the tracked volume, the storage volume that holds its diff area and
// the devices of its shadow copies. Every device is read through a one-unit cache.
class VolumeProvider {
 public:
  static constexpr std::uint64_t cacheUnit = 16384;

  explicit VolumeProvider(SystemAccess access);
  virtual ~VolumeProvider() = default;

  // Opens `path` (one trailing backslash dropped) and reads its diff-area volume header.
  // Nothing, after code 12 "Invalid storage with empty guid", when it has no usable header.
  virtual std::shared_ptr<vss::VssVolume> OpenVolume(const std::string& path);
  // The volume whose own GUID is `volume`'s storage GUID: `volume` itself when its diff area
  // is on it, else the first enumerated volume with that GUID; nothing when none is found.
  virtual std::shared_ptr<vss::VssVolume> FindStorage(const std::shared_ptr<vss::VssVolume>& volume);
  // The shadow copy's device: its device path, else the HarddiskVolumeShadowCopy form of its
  // store GUID, else the CSV form of its shadow copy GUID; nothing when none opens.
  virtual std::shared_ptr<ntfsparsercore::io::ISource> OpenSnapshotSource(const vss::Snapshot& snapshot,
                                                                         const vss::VssVolume& storage);

  const std::shared_ptr<ntfsparsercore::io::SourceFactory>& SourceFactory() const { return access_.sources; }
  const SystemAccess& Access() const { return access_; }

 private:
  std::shared_ptr<ntfsparsercore::io::ISource> OpenCached(const std::string& path);

  SystemAccess access_;
};

}  // namespace dorvexcore
