#include "dorvexcore/volume/SystemAccess.h"

namespace dorvexcore {
namespace {

std::optional<SystemAccess>& Replacement() {
  static std::optional<SystemAccess> replacement;
  return replacement;
}

}  // namespace

SystemAccess CurrentSystemAccess() {
  if (Replacement()) {
    return *Replacement();
  }
  return MachineAccess();
}

void ReplaceSystemAccessForTesting(std::optional<SystemAccess> access) { Replacement() = std::move(access); }

}  // namespace dorvexcore
