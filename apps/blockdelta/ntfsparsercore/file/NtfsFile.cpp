/*
 * Presents one MFT record as a readable file by picking its data attribute once, at construction,
 * and passing later calls to that attribute's reader. When no attribute was picked, the reader
 * stays null and each call falls back to a fixed answer.
 */
#include "ntfsparsercore/file/NtfsFile.h"

#include "ntfsparsercore/volume/MftRecord.h"

namespace ntfsparsercore::io {

NtfsFile::NtfsFile(const std::shared_ptr<MftRecord>& record) {
  if (!record || !record->isInUse()) return;
  for (attributes::Attribute& attribute : record->attributes(attributes::kData)) {
    // Named data attributes are alternate streams, so they are passed over; the first unnamed one
    // is taken.
    if (!attribute.named) {
      data_.emplace(std::move(attribute));
      reader_ = data_->reader();
      return;
    }
  }
}

std::uint64_t NtfsFile::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (!reader_) return 0;
  // The offset is tested first because total - offset would wrap for an offset past the end.
  const std::uint64_t total = reader_->size();
  if (offset > total) return 0;
  if (length > total - offset) length = total - offset;
  return reader_->read(buffer, length, offset);
}

std::uint64_t NtfsFile::size() { return reader_ ? reader_->size() : 0; }

std::vector<attributes::readers::DataRun> NtfsFile::runs() {
  return reader_ ? reader_->runs() : std::vector<attributes::readers::DataRun>{};
}

bool NtfsFile::isResident() const { return data_ ? data_->resident : true; }
bool NtfsFile::isCompressed() const { return data_ && data_->compressed; }
bool NtfsFile::isSparse() const { return data_ && data_->sparse; }

}  // namespace ntfsparsercore::io
