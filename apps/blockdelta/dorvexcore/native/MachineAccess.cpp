#include "dorvexcore/volume/SystemAccess.h"

namespace dorvexcore {
namespace {

// Outside Windows there is no volume enumeration and no shadow-copy service: only files.
class NoVolumes : public IVolumeEnumerator {
 public:
  std::optional<std::vector<std::string>> ListVolumes() override { return std::nullopt; }
};

class NoSnapshots : public vss::api::ISnapshotService {
 public:
  std::shared_ptr<void> EnterApartment() override { return nullptr; }
  std::vector<vss::api::SnapshotInfo> Query() override { return {}; }
};

}  // namespace

SystemAccess MachineAccess() {
  return SystemAccess{std::make_shared<ntfsparsercore::io::SourceFactory>(), std::make_shared<NoVolumes>(),
                      std::make_shared<NoSnapshots>()};
}

}  // namespace dorvexcore
