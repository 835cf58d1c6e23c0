#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore {

class NtfsVolume;

// One multi-sector NTFS record (FILE or INDX) whose sector ends were moved into its
// update-sequence array when it was written; reads put them back.
class UsnController {
 public:
  UsnController(const NtfsVolume& volume, std::shared_ptr<io::ISource> source, std::uint64_t offset,
                std::uint32_t expectedSignature);

  // The signature read; 0 when the header could not be read.
  std::uint32_t type() const { return signature_; }
  // Bytes of the record from `relativeOffset` on, sector ends restored.
  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t relativeOffset);

 private:
  std::uint32_t signature_ = 0;
  std::uint64_t bytesPerSector_;
  std::shared_ptr<io::ISource> source_;
  std::uint64_t offset_;
  // For sector k, the two bytes that belong at its end: saved_[2k], saved_[2k + 1].
  std::vector<std::uint8_t> saved_;
};

}  // namespace ntfsparsercore
