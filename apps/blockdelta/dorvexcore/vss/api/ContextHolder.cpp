/*
 * Finds a shadow copy by its identifier text in a list that the first lookup fetches and later
 * ones reuse.
 */
#include "dorvexcore/vss/api/ContextHolder.h"

namespace dorvexcore::vss::api {

ContextHolder::ContextHolder(std::shared_ptr<ISnapshotService> service) : service_(std::move(service)) {
  if (service_) {
    apartment_ = service_->EnterApartment();
  }
}

ContextHolder::~ContextHolder() {
  // The list goes before the apartment that produced it.
  snapshots_.reset();
  apartment_.reset();
}

SnapshotInfo ContextHolder::Lookup(const std::string& id) {
  if (!snapshots_) {
    // An empty list goes in first, so without a service the later lookups still count it as
    // queried.
    snapshots_.emplace();
    if (service_) {
      *snapshots_ = service_->Query();
    }
  }
  for (const auto& info : *snapshots_) {
    if (GuidToString(info.snapshotId) == id) {
      return info;
    }
  }
  return SnapshotInfo{};
}

}  // namespace dorvexcore::vss::api
