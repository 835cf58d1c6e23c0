// How native pointers and handles cross to Java: as a Java long.
//
// Going to Java, the pointer-sized value is sign-extended, so on 32-bit Windows an address
// at or above 0x80000000 arrives as a negative number and INVALID_HANDLE_VALUE as -1.
// Coming back, only the pointer's own width is used (on 32-bit Windows the low 32 bits;
// whatever Java left in the high bits is ignored).
//
// Platform-neutral: the width is a template argument, so the 32-bit conversion is tested
// on any host.
#pragma once

#include <cstdint>
#include <type_traits>

namespace nativewin32 {

template <typename PointerBits>
constexpr std::int64_t toJavaHandle(PointerBits bits) {
  static_assert(std::is_unsigned_v<PointerBits>);
  return static_cast<std::int64_t>(static_cast<std::make_signed_t<PointerBits>>(bits));
}

template <typename PointerBits>
constexpr PointerBits fromJavaHandle(std::int64_t handle) {
  static_assert(std::is_unsigned_v<PointerBits>);
  return static_cast<PointerBits>(static_cast<std::uint64_t>(handle));
}

inline std::int64_t PointerToJlong(const void* pointer) {
  return toJavaHandle(reinterpret_cast<std::uintptr_t>(pointer));
}

inline void* JlongToPointer(std::int64_t handle) {
  return reinterpret_cast<void*>(fromJavaHandle<std::uintptr_t>(handle));
}

}  // namespace nativewin32
