/*
 * Bundles the source factory, the Windows volume enumerator and the shadow-copy service into one
 * SystemAccess, newly made on each call.
 */
#include "dorvexcore/volume/SystemAccess.h"
#include "dorvexcore/win32/VssSnapshotService.h"
#include "dorvexcore/win32/Win32VolumeEnumerator.h"

namespace dorvexcore {

SystemAccess MachineAccess() {
  return SystemAccess{std::make_shared<ntfsparsercore::io::SourceFactory>(), std::make_shared<Win32VolumeEnumerator>(),
                      std::make_shared<vss::api::VssSnapshotService>()};
}

}  // namespace dorvexcore
