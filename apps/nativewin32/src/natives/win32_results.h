// Handles from Java and Win32 results, as every Win32Kernel native uses them.
#pragma once

#include <windows.h>

#include <jni.h>

#include "core/java_handle.h"
#include "jni/status_codes.h"

namespace nativewin32 {

inline HANDLE toHandle(jlong handle) { return static_cast<HANDLE>(JlongToPointer(handle)); }

// 0, or the thread's last error: to be taken right after the call, before any JNI
// function (a release among them) can change the last error.
inline jint statusOf(BOOL succeeded) {
  return succeeded ? win32_status::kSuccess : static_cast<jint>(GetLastError());
}

}  // namespace nativewin32
