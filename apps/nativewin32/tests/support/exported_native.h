// A native looked up in the built DLL under the name a Java VM looks for first: on x86 the
// stdcall-decorated "_<name>@<bytes of its arguments>", which the DLL exports; on x64 the
// name itself. The bytes come from the native's own prototype, as the VM works them out from
// the method's signature, so an export whose size disagrees is not found.
#pragma once

#include <windows.h>

#include <jni.h>

#include <cstddef>
#include <string>

namespace nativewin32::test {

template <typename Native>
struct NativeArgumentBytes;

template <typename R, typename... A>
struct NativeArgumentBytes<R(JNICALL*)(A...)> {
  // Every argument takes whole 4-byte stack slots: a jlong two.
  static constexpr std::size_t value = (0 + ... + ((sizeof(A) + 3) / 4 * 4));
};

inline std::string exportedName(const char* name, [[maybe_unused]] std::size_t argumentBytes) {
#if defined(__i386__)
  return "_" + std::string(name) + "@" + std::to_string(argumentBytes);
#else
  return name;
#endif
}

template <typename Native>
Native exportedNative(HMODULE module, const char* name) {
  const std::string exported = exportedName(name, NativeArgumentBytes<Native>::value);
  return reinterpret_cast<Native>(reinterpret_cast<void*>(GetProcAddress(module, exported.c_str())));
}

// The export of a native declared in the generated prototypes, by its C name.
#define EXPORTED_NATIVE(module, native) \
  ::nativewin32::test::exportedNative<decltype(&native)>(module, #native)

}  // namespace nativewin32::test
