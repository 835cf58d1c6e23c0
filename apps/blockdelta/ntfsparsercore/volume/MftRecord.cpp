/*
 * Decodes a FILE record's header once, at construction, and then serves bounded reads of its bytes
 * through usn_. If the signature or header read fails, the constructor reports it and leaves the
 * defaults: not in use, with an allocated size of 0, so Read delivers nothing.
 */
#include "ntfsparsercore/volume/MftRecord.h"

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/layout/NtfsLayout.h"
#include "ntfsparsercore/volume/MftTable.h"
#include "ntfsparsercore/volume/NtfsVolume.h"

namespace ntfsparsercore {

MftRecord::MftRecord(std::shared_ptr<MftTable> table, std::uint64_t number, std::uint64_t offset)
    : table_(std::move(table)),
      volume_(table_->volume()),
      readers_(table_->readers()),
      usn_(volume_, table_->source(), offset, layout::kFileSignature),
      number_(number) {
  if (usn_.type() != layout::kFileSignature) {
    ReportError(kErrorUnexpectedType, "Unexpected usn type. Was expected(%u), actual(%u)",
                layout::kFileSignature, usn_.type());
    return;
  }
  std::uint8_t header[layout::kFileRecordHeaderRead] = {};
  // Goes to usn_ directly, because Read would refuse everything while allocatedSize_ is still 0.
  if (usn_.read(header, sizeof header, 0) < sizeof header) {
    ReportError(kErrorUnexpectedType, "Usn read failed");
    return;
  }
  const std::uint16_t flags = io::LoadLe16(header + layout::kFileRecordFlags);
  inUse_ = (flags & layout::kFileRecordInUse) != 0;
  // An unused record also keeps allocatedSize_ at 0, so its old contents cannot be reached through
  // Read.
  if (!inUse_) {
    return;
  }
  // The allocated size comes from disk: reads never go past the record's own slot in the
  // table, where the bytes of the next record begin.
  const std::uint64_t allocated = io::LoadLe32(header + layout::kFileRecordAllocatedSize);
  const std::uint64_t slot = table_->recordSize();
  allocatedSize_ = static_cast<std::uint32_t>(allocated < slot ? allocated : slot);
  directory_ = (flags & layout::kFileRecordDirectory) != 0;
  baseRecord_ = layout::LoadRecordNumber(header + layout::kFileRecordBaseRecord);
  firstAttribute_ = io::LoadLe16(header + layout::kFileRecordFirstAttribute);
}

std::uint64_t MftRecord::Read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (offset >= allocatedSize_) {
    ReportError(kErrorNotAsked, "MftRecord::Read after(%lu) size(%lu)", Low32(offset), Low32(allocatedSize_));
    return 0;
  }
  // Comparing with the remainder avoids an overflow of offset + length; the check above keeps the
  // subtraction from wrapping. With 1024 bytes allocated, 100 asked at 1000 become 24.
  if (length >= allocatedSize_ - offset) {
    length = allocatedSize_ - offset;
  }
  return usn_.read(buffer, length, offset);
}

}  // namespace ntfsparsercore
