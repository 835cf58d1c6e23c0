#include "ntfsparsercore/attributes/AttributeRecord.h"

#include <vector>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/text/WideToUtf8.h"
#include "ntfsparsercore/volume/MftRecord.h"

namespace ntfsparsercore::attributes {

AttributeRecord::AttributeRecord(std::shared_ptr<MftRecord> record, std::uint64_t offset)
    : record_(std::move(record)), offset_(offset) {
  std::uint8_t h[kHeaderBytes] = {};
  headerBytesRead = record_->Read(h, sizeof h, offset_);
  type = io::LoadLe32(h);
  if (type > kMaxAttributeType) {
    ReportError(kErrorUnexpectedType, "Unexpected attribute type was expected(%u), actual(%u)",
                kMaxAttributeType, type);
    return;
  }
  resident = h[8] == 0;
  const std::uint16_t flags = io::LoadLe16(h + 12);
  compressed = (flags & 0x0001) != 0;
  sparse = (flags & 0x8000) != 0;
  named = h[9] != 0;
  length = io::LoadLe32(h + 4);
  id = io::LoadLe16(h + 14);
  if (named) {
    // At most 255 code units: the length is one byte.
    std::vector<char16_t> units(h[9] + 1u, u'\0');
    std::uint8_t raw[2 * 255] = {};
    record_->Read(raw, 2u * h[9], offset_ + io::LoadLe16(h + 10));
    for (std::size_t i = 0; i < h[9]; ++i) units[i] = static_cast<char16_t>(io::LoadLe16(raw + 2 * i));
    name = WideToUtf8(units.data());
  }
  if (resident) {
    valueLength = dataSize = io::LoadLe32(h + 16);
    dataOffset = offset_ + io::LoadLe16(h + 20);
  } else {
    startingVcn = io::LoadLe64(h + 16);
    if (startingVcn == 0) {
      dataSize = io::LoadLe64(h + 48);
      if (compressed) compressionUnit = io::LoadLe16(h + 34);
    }
    dataOffset = offset_ + io::LoadLe16(h + 32);
  }
}

std::uint64_t AttributeRecord::read(void* buffer, std::uint64_t length, std::uint64_t offset) const {
  if (offset > UINT64_MAX - dataOffset) {
    return 0;
  }
  return record_->Read(buffer, length, dataOffset + offset);
}

}  // namespace ntfsparsercore::attributes
