// The bounds-checked copy of the C library (memcpy_s), as the native-memory copies use
// it: the result is a C error number, and a copy that cannot be made in full leaves the
// destination zeroed rather than half written. Platform-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nativewin32 {

namespace copy_status {
constexpr int kDone = 0;
constexpr int kInvalidArgument = 22;  // EINVAL
constexpr int kOutOfRange = 34;       // ERANGE
}  // namespace copy_status

// `capacity` and `count` come from Java ints. A negative capacity names no destination
// that could be zeroed, so it is refused without a write; a negative count can never
// fit and counts as too large.
inline int boundedCopy(void* destination, std::int32_t capacity, const void* source,
                       std::int64_t count) {
  if (count == 0) return copy_status::kDone;
  if (destination == nullptr || capacity < 0) return copy_status::kInvalidArgument;
  if (source == nullptr || count < 0 || count > capacity) {
    std::memset(destination, 0, static_cast<std::size_t>(capacity));
    return source == nullptr ? copy_status::kInvalidArgument : copy_status::kOutOfRange;
  }
  std::memcpy(destination, source, static_cast<std::size_t>(count));
  return copy_status::kDone;
}

}  // namespace nativewin32
