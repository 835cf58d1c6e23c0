#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorvexcore/vss/api/SnapshotInfo.h"

namespace dorvexcore::vss::api {

// Holds the thread's apartment for one Init and the list of shadow copies, queried once on
// first lookup (an empty list after a failure is kept too).
class ContextHolder {
 public:
  explicit ContextHolder(std::shared_ptr<ISnapshotService> service);
  virtual ~ContextHolder();
  ContextHolder(const ContextHolder&) = delete;
  ContextHolder& operator=(const ContextHolder&) = delete;

  // The first shadow copy whose identifier, as GuidToString writes it, equals `id` byte for
  // byte; a record with empty GUIDs and no device name when none does.
  virtual SnapshotInfo Lookup(const std::string& id);

 private:
  std::shared_ptr<ISnapshotService> service_;
  std::shared_ptr<void> apartment_;
  std::optional<std::vector<SnapshotInfo>> snapshots_;
};

}  // namespace dorvexcore::vss::api
