/*
 * Answers volume and snapshot queries from lists that a test fills in, counting the calls, and
 * builds snapshot records from GUID text.
 */
#include "testkit/ImageMachine.h"

#include <cstdio>

namespace blockdelta::testkit {

std::optional<std::vector<std::string>> ListedVolumes::ListVolumes() {
  ++listings;
  if (!enumerationWorks) {
    return std::nullopt;
  }
  return names;
}

std::shared_ptr<void> ListedSnapshots::EnterApartment() {
  ++apartmentsEntered;
  // A shared_ptr runs its deleter even when it holds null, so the leave is counted when the last
  // copy goes; this object must still exist then.
  return std::shared_ptr<void>(nullptr, [this](void*) { ++apartmentsLeft; });
}

std::vector<dorvexcore::vss::api::SnapshotInfo> ListedSnapshots::Query() {
  ++queries;
  return snapshots;
}

dorvexcore::Guid ParseGuidText(const std::string& text) {
  dorvexcore::Guid guid;
  if (text.size() != 36) {
    return guid;
  }
  unsigned b[16];
  // The first three groups are stored low byte first: 01234567 becomes 67 45 23 01, while the last
  // eight bytes keep their text order.
  if (std::sscanf(text.c_str(), "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &b[3], &b[2], &b[1], &b[0],
                  &b[5], &b[4], &b[7], &b[6], &b[8], &b[9], &b[10], &b[11], &b[12], &b[13], &b[14], &b[15]) != 16) {
    return dorvexcore::Guid{};
  }
  for (int i = 0; i < 16; ++i) {
    guid.bytes[i] = static_cast<std::uint8_t>(b[i]);
  }
  return guid;
}

dorvexcore::vss::api::SnapshotInfo MakeSnapshotInfo(const std::string& id, const std::string& setId,
                                                    const std::string& device) {
  return dorvexcore::vss::api::SnapshotInfo{ParseGuidText(id), ParseGuidText(setId), device};
}

}  // namespace blockdelta::testkit
