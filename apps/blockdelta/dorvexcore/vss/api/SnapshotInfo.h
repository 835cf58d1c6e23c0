#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dorvexcore/vss/Guid.h"

namespace dorvexcore::vss::api {

// One shadow copy as the shadow-copy service reports it.
struct SnapshotInfo {
  Guid snapshotId;
  Guid snapshotSetId;
  std::string deviceObject;  // UTF-8
};

// Where the list of shadow copies comes from: the Volume Shadow Copy Service on Windows,
// a list of our own in tests.
class ISnapshotService {
 public:
  // Prepares the calling thread for Query (COM on Windows). The guard undoes exactly what
  // was done, on the same thread, when its last owner lets it go.
  virtual std::shared_ptr<void> EnterApartment() = 0;
  // Every shadow copy, in the service's order; empty when the service fails.
  virtual std::vector<SnapshotInfo> Query() = 0;
  virtual ~ISnapshotService() = default;
};

}  // namespace dorvexcore::vss::api
