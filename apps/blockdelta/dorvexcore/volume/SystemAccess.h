#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorvexcore/vss/api/SnapshotInfo.h"
#include "ntfsparsercore/io/SourceFactory.h"

namespace dorvexcore {

// Lists the machine's volumes by the names that open them.
class IVolumeEnumerator {
 public:
  // Every volume name in enumeration order; nothing when the enumeration cannot start.
  virtual std::optional<std::vector<std::string>> ListVolumes() = 0;
  virtual ~IVolumeEnumerator() = default;
};

// Everything the library asks of the machine: opening devices, listing volumes and listing
// shadow copies. Bundled so that tests can put volumes and shadow copies of their own (image
// files) in place of the machine's.
struct SystemAccess {
  std::shared_ptr<ntfsparsercore::io::SourceFactory> sources;
  std::shared_ptr<IVolumeEnumerator> volumes;
  std::shared_ptr<vss::api::ISnapshotService> snapshots;
};

// The machine's own access: Win32 devices, volume enumeration and the shadow-copy service on
// Windows; files, no volumes and no shadow copies elsewhere.
SystemAccess MachineAccess();

// What a new tracking handle uses: the machine's access, unless a test has put its own in
// place. Nothing that ships calls the replacement below.
SystemAccess CurrentSystemAccess();
void ReplaceSystemAccessForTesting(std::optional<SystemAccess> access);

}  // namespace dorvexcore
