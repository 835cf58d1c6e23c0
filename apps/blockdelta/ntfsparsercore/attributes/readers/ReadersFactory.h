#pragma once

#include <memory>

#include "ntfsparsercore/attributes/readers/IReader.h"

namespace ntfsparsercore {
class NtfsVolume;
}

namespace ntfsparsercore::attributes {
class Attribute;
}

namespace ntfsparsercore::attributes::readers {

// Makes the reader that fits an attribute; compression is honoured for data attributes only.
class ReadersFactory {
 public:
  explicit ReadersFactory(NtfsVolume& volume) : volume_(volume) {}

  std::shared_ptr<IReader> make(const Attribute& attribute) const;

 private:
  NtfsVolume& volume_;
};

}  // namespace ntfsparsercore::attributes::readers
