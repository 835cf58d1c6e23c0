/*
 * Turns two catalogs into an ordered snapshot list, then cuts that list down to the run between
 * two shadow copies. BuildSnapshotList pairs definitions with declarations, and BuildSequence
 * reads each store's header from the storage volume to match its set identifier. Both give an
 * empty list on failure, so a partial run never reaches the caller.
 */
#include "dorvexcore/vss/SnapshotSequence.h"

#include "dorvexcore/vss/records/HeaderRecord.h"
#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore::vss {

using ntfsparsercore::Low32;
using ntfsparsercore::ReportError;

SnapshotList BuildSnapshotList(const records::Catalog& volumeCatalog, const records::Catalog& storageCatalog,
                               std::uint64_t volumeSizeLimit) {
  const std::uint64_t limit = volumeSizeLimit != 0 ? volumeSizeLimit : kMaxUnknownVolumeSize;
  SnapshotList list;
  for (const auto& definition : volumeCatalog.Definitions()) {
    Snapshot snapshot(definition, storageCatalog.FindDeclaration(definition.storeGuid));
    // The Snapshot constructor cannot return a failure, so an empty store GUID is the sign that
    // the halves did not match.
    if (snapshot.StoreGuid().IsEmpty()) {
      ReportError(ntfsparsercore::kErrorDiffArea, "Empty snapshot internal guid");
      return {};
    }
    if (snapshot.VolumeSize() > limit) {
      ReportError(ntfsparsercore::kErrorDiffArea, "Unexpected snapshot volume size. Actual(%lu)",
                  Low32(snapshot.VolumeSize()));
      return {};
    }
    list.push_back(std::move(snapshot));
  }
  return list;
}

bool BuildSequence(const std::pair<std::string, std::string>& ids, api::ContextHolder& context,
                   const VssVolume& storage, SnapshotList& list) {
  const api::SnapshotInfo start = context.Lookup(ids.first);
  const api::SnapshotInfo end = context.Lookup(ids.second);
  // An identifier the service does not know has an empty set id, and so has a store whose
  // header could not be read: neither may ever match the other.
  const bool startKnown = !start.snapshotSetId.IsEmpty();
  const bool endKnown = !end.snapshotSetId.IsEmpty();

  // True while the loop is outside the run: before the start store, and again once the end store
  // has been kept.
  bool before = true;
  bool failed = false;
  bool startFound = false;
  SnapshotList kept;
  for (auto& snapshot : list) {
    auto record = storage.OpenRecord(snapshot.StoreHeaderOffset());
    const records::HeaderRecord header = records::HeaderRecord::Read(*record);
    const Guid& set = header.shadowCopySetGuid;
    // An empty set identifier matters only inside the run, where a store cannot be skipped without
    // losing its changes. The loop still goes on, but the result is already a failure.
    if (!before && set.IsEmpty()) {
      failed = true;
      ReportError(ntfsparsercore::kErrorDiffArea, "Guid of vss record header is empty");
    }
    const bool isStart = startKnown && !set.IsEmpty() && set == start.snapshotSetId;
    const bool isEnd = endKnown && !set.IsEmpty() && set == end.snapshotSetId;
    if (isStart) {
      before = false;
      startFound = true;
    }
    // Checked after the start, so one store can be both: the run then has a single snapshot, and
    // its device path ends up being the end's.
    if (isEnd) {
      before = true;
      kept.push_back(std::move(snapshot));
      continue;
    }
    if (!before) {
      kept.push_back(std::move(snapshot));
    }
  }
  list = std::move(kept);

  // Having found the start and being outside the run again means the end came at or after it. An
  // end seen only earlier leaves `before` false and reports code 14.
  if (!failed && before && startFound) {
    list.front().SetDevicePath(start.deviceObject);
    list.back().SetDevicePath(end.deviceObject);
    return true;
  }
  list.clear();
  if (!failed) {
    if (startFound) {
      ReportError(ntfsparsercore::kErrorEndNotFound, "Failed build snapshot sequence. End snapshot not find");
    } else if (before) {
      ReportError(ntfsparsercore::kErrorStartNotFound, "Failed build snapshot sequence. Start snapshot not find");
    }
  }
  return false;
}

}  // namespace dorvexcore::vss
