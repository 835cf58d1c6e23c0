#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ntfsparsercore/volume/UsnController.h"

namespace ntfsparsercore {

class NtfsVolume;
class MftTable;
namespace attributes {
class Attribute;
class AttributeRecord;
}  // namespace attributes
namespace attributes::readers {
class ReadersFactory;
}

// One FILE record of the master file table. Made only by MftTable and always held by a
// shared pointer, because its attributes keep it alive.
class MftRecord : public std::enable_shared_from_this<MftRecord> {
 public:
  MftRecord(std::shared_ptr<MftTable> table, std::uint64_t number, std::uint64_t offset);

  // Bytes of the record from `offset` on, fixed up and cut at its allocated size.
  std::uint64_t Read(void* buffer, std::uint64_t length, std::uint64_t offset);

  bool isInUse() const { return inUse_; }
  bool isDirectory() const { return directory_; }
  std::uint64_t baseRecord() const { return baseRecord_; }
  std::uint64_t number() const { return number_; }

  // The logical attributes of the file, following its attribute list when it has one.
  std::vector<attributes::Attribute> attributes();
  std::vector<attributes::Attribute> attributes(std::uint32_t type);
  // The file's name as UTF-8; empty when it has none.
  std::string fileName();

  NtfsVolume& volume() const { return volume_; }
  const std::shared_ptr<attributes::readers::ReadersFactory>& readers() const { return readers_; }

 private:
  // The attribute headers of this record alone, in their order in the record.
  std::vector<attributes::AttributeRecord> walkAttributes();
  std::vector<attributes::Attribute> attributesFromList(const attributes::AttributeRecord& list);

  std::shared_ptr<MftTable> table_;
  NtfsVolume& volume_;
  std::shared_ptr<attributes::readers::ReadersFactory> readers_;
  UsnController usn_;
  bool inUse_ = false;
  bool directory_ = false;
  std::uint16_t firstAttribute_ = 0;
  std::uint32_t allocatedSize_ = 0;
  std::uint64_t number_;
  std::uint64_t baseRecord_ = 0;
};

}  // namespace ntfsparsercore
