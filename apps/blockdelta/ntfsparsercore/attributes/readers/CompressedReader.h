#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ntfsparsercore/attributes/Attribute.h"
#include "ntfsparsercore/attributes/readers/PlainAttributeReader.h"

namespace ntfsparsercore::attributes::readers {

// LZNT1-compressed file data, read one compression unit at a time.
class CompressedReader : public IReader {
 public:
  // Units larger than this are not NTFS's (it uses 16 clusters of at most 4096 bytes); such
  // an attribute reads as empty rather than sizing a buffer from a damaged header.
  static constexpr std::uint64_t kMaxUnitBytes = 4u << 20;

  CompressedReader(NtfsVolume& volume, std::shared_ptr<PlainAttributeReader> plain, Attribute attribute);

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override { return plain_->size(); }
  // The runs in compression units: stored units, compressed units (fewer stored bytes than
  // their length) and sparse units, cut where their lengths reach the data size.
  std::vector<DataRun> runs() override;

 private:
  // Calls `visit` with each unit in order until it returns false.
  void forEachUnit(const std::function<bool(const DataRun&)>& visit);

  NtfsVolume& volume_;
  std::shared_ptr<PlainAttributeReader> plain_;
  Attribute attribute_;
  std::uint64_t unitBytes_ = 0;  // 0: the header's unit cannot be used
};

}  // namespace ntfsparsercore::attributes::readers
