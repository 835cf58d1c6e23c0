/*
 * Reads one multi-sector record and puts back the sector-end bytes held in its update-sequence
 * array. Construction checks the signature and loads the array; each read then fetches raw bytes
 * and patches the sector ends inside the range. When the array is missing or cut short, the sector
 * ends without a saved word stay as the source delivered them.
 */
#include "ntfsparsercore/volume/UsnController.h"

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"
#include "ntfsparsercore/layout/NtfsLayout.h"
#include "ntfsparsercore/volume/NtfsVolume.h"

namespace ntfsparsercore {

UsnController::UsnController(const NtfsVolume& volume, std::shared_ptr<io::ISource> source,
                             std::uint64_t offset, std::uint32_t expectedSignature)
    : bytesPerSector_(volume.bytesPerSector()), source_(std::move(source)), offset_(offset) {
  std::uint8_t header[layout::kMultiSectorHeaderSize] = {};
  if (!source_ || source_->read(header, sizeof header, offset_) < sizeof header) {
    ReportError(kErrorUnexpectedType, "MultiSectorHeader read failed");
    return;
  }
  // Stored before the comparison, so after a mismatch type() gives the signature actually found.
  signature_ = io::LoadLe32(header + layout::kMultiSectorSignature);
  if (signature_ != expectedSignature) {
    ReportError(kErrorUnexpectedType, "Unexpected record type. Was expected(%u), actual(%u)",
                expectedSignature, signature_);
    return;
  }
  constexpr std::uint64_t kWord = layout::kUpdateSequenceWordSize;
  const std::uint64_t arrayOffset = io::LoadLe16(header + layout::kUpdateSequenceOffset);
  const std::uint64_t words = io::LoadLe16(header + layout::kUpdateSequenceWords);
  // The count includes the sequence number, so 0 or 1 leaves nothing to restore, and 0 would wrap
  // the subtraction below.
  if (kWord * words <= kWord) {
    return;
  }
  // The array is at most 65535 words, so this allocation is bounded by the field's width.
  // The array's first word is the sequence number itself and is not kept.
  saved_.resize(kWord * words - kWord);
  const std::uint64_t got = source_->read(saved_.data(), saved_.size(), offset_ + arrayOffset + kWord);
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
  constexpr std::uint64_t kWord = layout::kUpdateSequenceWordSize;
  const std::uint64_t end = start + n;  // the source never delivers past UINT64_MAX
  // With 512-byte sectors, offset_ 1024 and start 1524, block is 1024 and k is 0, so saved_[0] and
  // saved_[1] go to bytes[10] and bytes[11].
  for (std::uint64_t block = start - start % s;; block += s) {
    const std::uint64_t k = block > offset_ ? (block - offset_) / s : 0;
    for (std::uint64_t i = 0; i < kWord; ++i) {
      const std::uint64_t at = block + s - kWord + i;
      // Tested byte by byte, as a range may begin or end between the two bytes of a word.
      if (at >= start && at < end && k < saved_.size() && kWord * k + i < saved_.size()) {
        bytes[at - start] = saved_[kWord * k + i];
      }
    }
    // Compares by subtraction because block + s could wrap near the top of the 64-bit range.
    if (end - block <= s || block > UINT64_MAX - s) {
      break;
    }
  }
  return n;
}

}  // namespace ntfsparsercore
