#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorvexcore/volume/SystemAccess.h"
#include "dorvexcore/vss/api/SnapshotInfo.h"

// A machine of our own for tests, where Wine has none: volumes and shadow copies whose
// devices are image files (or any path the source factory opens). Handing MakeAccess() to
// dorvexcore::ReplaceSystemAccessForTesting points every later Init at it.
namespace blockdelta::testkit {

class ListedVolumes : public dorvexcore::IVolumeEnumerator {
 public:
  std::optional<std::vector<std::string>> ListVolumes() override;

  // With enumerationWorks false the enumeration cannot start.
  std::vector<std::string> names;
  bool enumerationWorks = true;
  int listings = 0;
};

class ListedSnapshots : public dorvexcore::vss::api::ISnapshotService {
 public:
  std::shared_ptr<void> EnterApartment() override;
  std::vector<dorvexcore::vss::api::SnapshotInfo> Query() override;

  std::vector<dorvexcore::vss::api::SnapshotInfo> snapshots;
  // Counters that show the apartment is entered and left in pairs, and how often the list
  // was asked for.
  int apartmentsEntered = 0;
  int apartmentsLeft = 0;
  int queries = 0;
};

struct ImageMachine {
  std::shared_ptr<ntfsparsercore::io::SourceFactory> sources = std::make_shared<ntfsparsercore::io::SourceFactory>();
  std::shared_ptr<ListedVolumes> volumes = std::make_shared<ListedVolumes>();
  std::shared_ptr<ListedSnapshots> snapshots = std::make_shared<ListedSnapshots>();

  dorvexcore::SystemAccess MakeAccess() const { return dorvexcore::SystemAccess{sources, volumes, snapshots}; }
};

// Puts a machine in place for the scope's duration and restores the real one after.
class ScopedMachine {
 public:
  explicit ScopedMachine(const ImageMachine& machine) {
    dorvexcore::ReplaceSystemAccessForTesting(machine.MakeAccess());
  }
  ~ScopedMachine() { dorvexcore::ReplaceSystemAccessForTesting(std::nullopt); }
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;
};

// A shadow copy record from identifier texts (GuidToString form) and a device path.
dorvexcore::vss::api::SnapshotInfo MakeSnapshotInfo(const std::string& id, const std::string& setId,
                                                    const std::string& device);
// Parses 36-character GuidToString text; an empty GUID when malformed.
dorvexcore::Guid ParseGuidText(const std::string& text);

}  // namespace blockdelta::testkit
