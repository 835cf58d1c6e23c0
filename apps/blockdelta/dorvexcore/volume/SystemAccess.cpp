#include "dorvexcore/volume/SystemAccess.h"

#include <memory>

namespace dorvexcore {
namespace {

// A plain pointer, empty unless a test put its access in place: the library keeps no static
// object whose destructor would run when it is unloaded or the process exits.
SystemAccess* replacement = nullptr;

}  // namespace

SystemAccess CurrentSystemAccess() {
  if (replacement != nullptr) {
    return *replacement;
  }
  return MachineAccess();
}

void ReplaceSystemAccessForTesting(std::optional<SystemAccess> access) {
  std::unique_ptr<SystemAccess> previous(replacement);
  replacement = access ? new SystemAccess(std::move(*access)) : nullptr;
}

}  // namespace dorvexcore
