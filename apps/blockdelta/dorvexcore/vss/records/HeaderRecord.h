#pragma once

#include "dorvexcore/vss/Guid.h"
#include "dorvexcore/vss/VssRecord.h"

namespace dorvexcore::vss::records {

// The store information at the start of a store's header chain.
struct HeaderRecord {
  Guid guid;
  Guid shadowCopyGuid;     // names the CSV device form of the shadow copy
  Guid shadowCopySetGuid;  // matched against the service's set identifier

  // Reads it from stream offset 0; a short read reports code 1 "Failed to read header
  // record" and leaves every GUID empty.
  static HeaderRecord Read(VssRecord& record);
};

}  // namespace dorvexcore::vss::records
