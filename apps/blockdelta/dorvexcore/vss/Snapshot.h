#pragma once

#include <cstdint>
#include <string>

#include "dorvexcore/vss/Guid.h"
#include "dorvexcore/vss/records/Catalog.h"

namespace dorvexcore::vss {

// One store of the diff area, from its definition (tracked volume) and its declaration
// (storage volume). All offsets are byte offsets on the storage volume. A snapshot whose
// two halves do not belong together stays all zero.
class Snapshot {
 public:
  Snapshot() = default;
  // Reports code 12 "Snapshot guid is empty" or "Inconsistent snapshot guids" when the
  // declaration does not belong to the definition.
  Snapshot(const records::SnapshotDefinition& definition, const records::SnapshotDeclaration& declaration);
  virtual ~Snapshot() = default;
  Snapshot(const Snapshot&) = default;
  Snapshot& operator=(const Snapshot&) = default;

  virtual std::uint64_t StoreHeaderOffset() const { return storeHeaderOffset_; }
  virtual std::uint64_t CurrentBitmapOffset() const { return currentBitmapOffset_; }
  virtual std::uint64_t PreviousBitmapOffset() const { return previousBitmapOffset_; }
  virtual std::uint64_t BlockListOffset() const { return blockListOffset_; }
  virtual std::uint64_t VolumeSize() const { return volumeSize_; }
  virtual std::uint64_t RangeListOffset() const { return rangeListOffset_; }
  virtual Guid StoreGuid() const { return storeGuid_; }
  virtual void SetDevicePath(const std::string& path) { devicePath_ = path; }
  virtual std::string DevicePath() const { return devicePath_; }

 private:
  std::uint64_t storeHeaderOffset_ = 0;
  std::uint64_t currentBitmapOffset_ = 0;
  std::uint64_t previousBitmapOffset_ = 0;
  std::uint64_t blockListOffset_ = 0;
  std::uint64_t volumeSize_ = 0;
  std::uint64_t rangeListOffset_ = 0;
  Guid storeGuid_;
  std::string devicePath_;
};

}  // namespace dorvexcore::vss
