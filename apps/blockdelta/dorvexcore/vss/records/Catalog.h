#pragma once

#include <cstdint>
#include <vector>

#include "dorvexcore/vss/Guid.h"
#include "dorvexcore/vss/VssRecord.h"

namespace dorvexcore::vss::records {

// Catalog entry of type 2: one store as the tracked volume defines it.
struct SnapshotDefinition {
  std::uint64_t volumeSize = 0;   // bytes of the tracked volume
  Guid storeGuid;
  std::uint64_t sequenceKey = 0;  // definitions are ordered by it, ascending
};

// Catalog entry of type 3: where a store's structures lie on the storage volume.
struct SnapshotDeclaration {
  std::uint64_t blockListOffset = 0;
  Guid storeGuid;
  std::uint64_t storeHeaderOffset = 0;
  std::uint64_t rangeListOffset = 0;
  std::uint64_t currentBitmapOffset = 0;
  std::uint64_t previousBitmapOffset = 0;  // 0: none
};

// The catalog of a volume's diff area: its definitions in sequence-key order and its
// declarations in catalog order. A read failure keeps the entries read before it.
class Catalog {
 public:
  explicit Catalog(VssRecord& record);
  virtual ~Catalog() = default;

  // The first declaration with this store GUID; all fields zero when there is none.
  virtual SnapshotDeclaration FindDeclaration(const Guid& storeGuid) const;
  virtual const std::vector<SnapshotDefinition>& Definitions() const { return definitions_; }
  const std::vector<SnapshotDeclaration>& Declarations() const { return declarations_; }

 private:
  std::vector<SnapshotDefinition> definitions_;
  std::vector<SnapshotDeclaration> declarations_;
};

}  // namespace dorvexcore::vss::records
