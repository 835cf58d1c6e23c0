#pragma once

#include "dorvexcore/vss/api/SnapshotInfo.h"

namespace dorvexcore::vss::api {

// The shadow copies that the Volume Shadow Copy Service knows, through its requestor
// interface (vssapi) in a COM apartment of the calling thread.
class VssSnapshotService : public ISnapshotService {
 public:
  std::shared_ptr<void> EnterApartment() override;
  std::vector<SnapshotInfo> Query() override;
};

}  // namespace dorvexcore::vss::api
