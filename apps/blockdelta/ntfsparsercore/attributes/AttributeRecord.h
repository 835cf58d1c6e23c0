#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ntfsparsercore/layout/NtfsLayout.h"

namespace ntfsparsercore {
class MftRecord;
}

namespace ntfsparsercore::attributes {

using layout::AttributeType;
using layout::kAttributeList;
using layout::kData;
using layout::kFileName;
using layout::kIndexAllocation;
using layout::kIndexRoot;

// Types above this are not attributes; the end marker of a record (0xFFFFFFFF) is one.
constexpr std::uint32_t kMaxAttributeType = 4096;

// One attribute header inside one FILE record.
class AttributeRecord {
 public:
  AttributeRecord(std::shared_ptr<MftRecord> record, std::uint64_t offset);

  // Bytes from the value (resident) or from the run list (non-resident) on.
  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) const;

  std::uint32_t type = 0;
  bool resident = true;
  bool named = false;
  bool compressed = false;
  bool sparse = false;
  std::uint16_t id = 0;
  std::uint32_t length = 0;
  std::uint64_t valueLength = 0;
  std::uint64_t dataSize = 0;
  std::uint16_t compressionUnit = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t startingVcn = 0;
  std::string name;
  // Header bytes that the record delivered; fewer than a whole header means it ran off the record.
  std::uint64_t headerBytesRead = 0;

 private:
  std::shared_ptr<MftRecord> record_;
  std::uint64_t offset_;
};

}  // namespace ntfsparsercore::attributes
