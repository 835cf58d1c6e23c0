#pragma once

#include <cstdint>

namespace ntfsparsercore::attributes::readers {

// A stretch of an attribute's data and where it lies on the volume.
struct DataRun {
  std::uint64_t length = 0;        // bytes of data the run covers
  std::uint64_t offset = 0;        // volume offset of its first cluster; 0: no clusters (sparse)
  std::uint64_t storedLength = 0;  // bytes of clusters that hold it (less when compressed)

  friend bool operator==(const DataRun&, const DataRun&) = default;
};

}  // namespace ntfsparsercore::attributes::readers
