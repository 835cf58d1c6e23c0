// Checks of the offsets, counts and sizes that Java passes with an array, made before
// the system is given a pointer into the array. Platform-neutral.
#pragma once

#include <cstdint>

namespace nativewin32 {

// True when [offset, offset + count) lies inside an array of `length` elements.
constexpr bool isRangeWithin(std::int32_t length, std::int32_t offset, std::int32_t count) {
  return offset >= 0 && count >= 0 &&
         static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(count) <= length;
}

}  // namespace nativewin32
