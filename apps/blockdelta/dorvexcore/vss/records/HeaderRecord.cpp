/*
 * Decodes the three GUIDs that lie back to back, 16 bytes each, at the start of a record's stream.
 */
#include "dorvexcore/vss/records/HeaderRecord.h"

#include "dorvexcore/vss/DiffAreaLayout.h"
#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore::vss::records {

HeaderRecord HeaderRecord::Read(VssRecord& record) {
  std::uint8_t data[layout::kHeaderRecordSize];
  if (record.ReadStream(data, sizeof data, 0) != sizeof data) {
    ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Failed to read header record");
    // Nothing has been decoded yet, so a short read cannot give a half-filled header.
    return HeaderRecord{};
  }
  HeaderRecord header;
  header.guid = Guid::FromBytes(data + 0);
  header.shadowCopyGuid = Guid::FromBytes(data + 16);
  header.shadowCopySetGuid = Guid::FromBytes(data + 32);
  return header;
}

}  // namespace dorvexcore::vss::records
