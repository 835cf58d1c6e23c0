/*
 * Joins the two catalog halves of one store, rejecting a pair whose store GUIDs differ. Rejection
 * leaves the store GUID empty, which is how BuildSnapshotList notices it.
 */
#include "dorvexcore/vss/Snapshot.h"

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore::vss {

Snapshot::Snapshot(const records::SnapshotDefinition& definition, const records::SnapshotDeclaration& declaration) {
  // Tested before the comparison, since two empty GUIDs would compare equal and pass as a match.
  if (declaration.storeGuid.IsEmpty()) {
    ntfsparsercore::ReportError(ntfsparsercore::kErrorDiffArea, "Snapshot guid is empty");
    return;
  }
  if (declaration.storeGuid != definition.storeGuid) {
    ntfsparsercore::ReportError(ntfsparsercore::kErrorDiffArea, "Inconsistent snapshot guids");
    return;
  }
  storeHeaderOffset_ = declaration.storeHeaderOffset;
  currentBitmapOffset_ = declaration.currentBitmapOffset;
  previousBitmapOffset_ = declaration.previousBitmapOffset;
  blockListOffset_ = declaration.blockListOffset;
  volumeSize_ = definition.volumeSize;
  rangeListOffset_ = declaration.rangeListOffset;
  storeGuid_ = declaration.storeGuid;
}

}  // namespace dorvexcore::vss
