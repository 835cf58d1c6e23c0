// The texts that stand for the runtime's connectivity values in the Java array.
// Platform-neutral.
#pragma once

#include <cstdint>

namespace nativeuwp {

// NetworkConnectivityLevel 0 to 3.
constexpr const char16_t* connectivityLevelText(std::int32_t level) {
  switch (level) {
    case 0: return u"None";
    case 1: return u"LocalAccess";
    case 2: return u"ConstrainedInternetAccess";
    case 3: return u"InternetAccess";
    default: return u"Unknown";
  }
}

// NetworkCostType 1 to 3; 0 is the runtime's own Unknown.
constexpr const char16_t* networkCostTypeText(std::int32_t costType) {
  switch (costType) {
    case 1: return u"Unrestricted";
    case 2: return u"Fixed";
    case 3: return u"Variable";
    default: return u"Unknown";
  }
}

constexpr const char* booleanText(bool value) { return value ? "True" : "False"; }

}  // namespace nativeuwp
