#pragma once

#include <vector>

#include "ntfsparsercore/attributes/readers/DataRun.h"
#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore::attributes::readers {

// An attribute's data as a byte source, with the runs that hold it.
class IReader : public io::ISource {
 public:
  virtual std::vector<DataRun> runs() = 0;
};

}  // namespace ntfsparsercore::attributes::readers
