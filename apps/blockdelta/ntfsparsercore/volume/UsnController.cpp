#include "ntfsparsercore/volume/UsnController.h"

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/volume/NtfsVolume.h"

namespace ntfsparsercore {

UsnController::UsnController(const NtfsVolume& volume, std::shared_ptr<io::ISource> source,
                             std::uint64_t offset, std::uint32_t expectedSignature)
    : bytesPerSector_(volume.bytesPerSector()), source_(std::move(source)), offset_(offset) {
  std::uint8_t header[8] = {};
  if (!source_ || source_->read(header, sizeof header, offset_) < sizeof header) {
    ReportError(kErrorUnexpectedType, "MultiSectorHeader read failed");
    return;
  }
  signature_ = io::LoadLe32(header);
  if (signature_ != expectedSignature) {
    ReportError(kErrorUnexpectedType, "Unexpected record type. Was expected(%u), actual(%u)",
                expectedSignature, signature_);
    return;
  }
  const std::uint64_t arrayOffset = io::LoadLe16(header + 4);
  const std::uint64_t words = io::LoadLe16(header + 6);
  if (2 * words <= 2) {
    return;
  }
  // The array is at most 65535 words, so this allocation is bounded by the field's width.
  // Byte 0 and 1 of the array are the sequence number itself and are not kept.
  saved_.resize(2 * words - 2);
  const std::uint64_t got = source_->read(saved_.data(), saved_.size(), offset_ + arrayOffset + 2);
  saved_.resize(got < saved_.size() ? got : saved_.size());
}

std::uint64_t UsnController::read(void* buffer, std::uint64_t length, std::uint64_t relativeOffset) {
  if (!source_ || !buffer || relativeOffset > UINT64_MAX - offset_) {
    return 0;
  }
  const std::uint64_t start = offset_ + relativeOffset;
  const std::uint64_t n = source_->read(buffer, length, start);
  if (n == 0 || bytesPerSector_ < 2) {
    return n;
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  const std::uint64_t s = bytesPerSector_;
  const std::uint64_t end = start + n;  // the source never delivers past UINT64_MAX
  for (std::uint64_t block = start - start % s;; block += s) {
    const std::uint64_t k = block > offset_ ? (block - offset_) / s : 0;
    for (std::uint64_t i = 0; i < 2; ++i) {
      const std::uint64_t at = block + s - 2 + i;
      if (at >= start && at < end && k < saved_.size() && 2 * k + i < saved_.size()) {
        bytes[at - start] = saved_[2 * k + i];
      }
    }
    if (end - block <= s || block > UINT64_MAX - s) {
      break;
    }
  }
  return n;
}

}  // namespace ntfsparsercore
