/*
 * Presents a group of attribute headers as one attribute, taking the shared fields from the first
 * header and passing the whole to the factory when a reader is asked for.
 */
#include "ntfsparsercore/attributes/Attribute.h"

#include "ntfsparsercore/attributes/readers/ReadersFactory.h"
#include "ntfsparsercore/errors/ErrorQueue.h"

namespace ntfsparsercore::attributes {

Attribute::Attribute(std::shared_ptr<readers::ReadersFactory> factory, std::vector<AttributeRecord> records)
    : factory_(std::move(factory)), records_(std::move(records)) {
  if (records_.empty()) {
    ReportError(kErrorNotAsked, "Attribute: records are empty");
    return;
  }
  // AttributeRecord reads the data size and compression unit of a non-resident attribute only at
  // starting VCN 0, so that extent has to come first.
  const AttributeRecord& first = records_.front();
  type = first.type;
  if (type > kMaxAttributeType) {
    ReportError(kErrorNotAsked, "Attribute: input records do not have standard ntfs records");
    return;
  }
  resident = first.resident;
  named = first.named;
  compressed = first.compressed;
  sparse = first.sparse;
  id = first.id;
  valueLength = first.valueLength;
  dataSize = first.dataSize;
  compressionUnit = first.compressionUnit;
  name = first.name;
}

std::shared_ptr<readers::IReader> Attribute::reader() const { return factory_->make(*this); }

}  // namespace ntfsparsercore::attributes
