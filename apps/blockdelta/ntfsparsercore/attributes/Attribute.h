#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ntfsparsercore/attributes/AttributeRecord.h"

namespace ntfsparsercore::attributes {

namespace readers {
class IReader;
class ReadersFactory;
}  // namespace readers

// One logical attribute: the headers that together describe it, in starting-VCN order.
class Attribute {
 public:
  Attribute(std::shared_ptr<readers::ReadersFactory> factory, std::vector<AttributeRecord> records);

  // A reader of the attribute's data.
  std::shared_ptr<readers::IReader> reader() const;

  const std::vector<AttributeRecord>& records() const { return records_; }

  std::uint32_t type = 0;
  bool resident = true;
  bool named = false;
  bool compressed = false;
  bool sparse = false;
  std::uint16_t id = 0;
  std::uint64_t valueLength = 0;
  std::uint64_t dataSize = 0;
  std::uint16_t compressionUnit = 0;
  std::string name;

 private:
  std::shared_ptr<readers::ReadersFactory> factory_;
  std::vector<AttributeRecord> records_;
};

}  // namespace ntfsparsercore::attributes
