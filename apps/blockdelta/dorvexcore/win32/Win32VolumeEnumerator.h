#pragma once

#include "dorvexcore/volume/SystemAccess.h"

namespace dorvexcore {

// The machine's volumes through FindFirstVolumeA and FindNextVolumeA.
class Win32VolumeEnumerator : public IVolumeEnumerator {
 public:
  std::optional<std::vector<std::string>> ListVolumes() override;
};

}  // namespace dorvexcore
