#pragma once

#include <cstdint>
#include <vector>

#include "ntfsparsercore/attributes/readers/DataRun.h"

namespace dorvexcore::files {

using ntfsparsercore::attributes::readers::DataRun;

// Where a file's data lies on the volume, as one shadow copy's NTFS view shows it.
struct FileLayout {
  std::uint64_t size = 0;
  std::vector<DataRun> runs;
  bool resident = false;
  bool compressed = false;
  bool sparse = false;
};

}  // namespace dorvexcore::files
