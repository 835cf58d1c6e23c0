/*
 * Chooses how an attribute's bytes are read: a plain reader is made in either case, and a
 * compressed data attribute gets a decompressing reader on top of it, which takes its size from
 * the plain one.
 */
#include "ntfsparsercore/attributes/readers/ReadersFactory.h"

#include "ntfsparsercore/attributes/Attribute.h"
#include "ntfsparsercore/attributes/readers/CompressedReader.h"
#include "ntfsparsercore/attributes/readers/PlainAttributeReader.h"

namespace ntfsparsercore::attributes::readers {

std::shared_ptr<IReader> ReadersFactory::make(const Attribute& attribute) const {
  // The reader works through a reference to the volume, so the volume must outlive it.
  auto plain = std::make_shared<PlainAttributeReader>(volume_, attribute);
  if (attribute.type == kData && attribute.compressed) {
    return std::make_shared<CompressedReader>(volume_, plain, attribute);
  }
  return plain;
}

}  // namespace ntfsparsercore::attributes::readers
