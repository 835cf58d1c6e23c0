/*
 * Decodes one attribute header from a FILE record and then serves reads of what it points to. The
 * constructor fills the fields in one pass and sets dataOffset to the value of a resident
 * attribute or to the run list of a non-resident one. Later reads count from that point and go
 * through the record, which the shared pointer keeps alive.
 */
#include "ntfsparsercore/attributes/AttributeRecord.h"

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/layout/NtfsLayout.h"
#include "ntfsparsercore/text/WideToUtf8.h"
#include "ntfsparsercore/volume/MftRecord.h"

namespace ntfsparsercore::attributes {

AttributeRecord::AttributeRecord(std::shared_ptr<MftRecord> record, std::uint64_t offset)
    : record_(std::move(record)), offset_(offset) {
  std::uint8_t h[layout::kAttributeHeaderRead] = {};
  // Bytes past a short read stay zero from the initialiser; headerBytesRead lets
  // MftRecord::walkAttributes reject a header cut too short.
  headerBytesRead = record_->Read(h, sizeof h, offset_);
  type = io::LoadLe32(h + layout::kAttributeHeaderType);
  if (type > kMaxAttributeType) {
    ReportError(kErrorUnexpectedType, "Unexpected attribute type was expected(%u), actual(%u)",
                kMaxAttributeType, type);
    return;
  }
  resident = h[layout::kAttributeHeaderNonResident] == 0;
  const std::uint16_t flags = io::LoadLe16(h + layout::kAttributeHeaderFlags);
  compressed = (flags & layout::kAttributeCompressed) != 0;
  sparse = (flags & layout::kAttributeSparse) != 0;
  const std::uint8_t nameUnits = h[layout::kAttributeHeaderNameLength];
  named = nameUnits != 0;
  length = io::LoadLe32(h + layout::kAttributeHeaderLength);
  id = io::LoadLe16(h + layout::kAttributeHeaderId);
  if (named) {
    std::uint8_t raw[layout::kNameUnitSize * layout::kMaxNameUnits] = {};
    record_->Read(raw, layout::kNameUnitSize * nameUnits,
                  offset_ + io::LoadLe16(h + layout::kAttributeHeaderNameOffset));
    name = WideToUtf8(layout::LoadName(raw, nameUnits).c_str());
  }
  if (resident) {
    valueLength = dataSize = io::LoadLe32(h + layout::kResidentValueLength);
    dataOffset = offset_ + io::LoadLe16(h + layout::kResidentValueOffset);
  } else {
    startingVcn = io::LoadLe64(h + layout::kNonResidentStartingVcn);
    // Extents that start at a later VCN keep size 0 here. The compression unit is a shift: 4 with
    // clusters of 4096 bytes gives units of 65536.
    if (startingVcn == 0) {
      dataSize = io::LoadLe64(h + layout::kNonResidentDataSize);
      if (compressed) compressionUnit = io::LoadLe16(h + layout::kNonResidentCompressionUnit);
    }
    dataOffset = offset_ + io::LoadLe16(h + layout::kNonResidentRunListOffset);
  }
}

std::uint64_t AttributeRecord::read(void* buffer, std::uint64_t length, std::uint64_t offset) const {
  // Keeps the sum from wrapping: with dataOffset 88, an offset of UINT64_MAX - 87 would come out
  // as 0.
  if (offset > UINT64_MAX - dataOffset) {
    return 0;
  }
  return record_->Read(buffer, length, dataOffset + offset);
}

}  // namespace ntfsparsercore::attributes
