// Win32Kernel: modules, procedure addresses (how Java finds the NT functions it passes to
// Win32NtDll), and the working set of a process.
#include <windows.h>
#include <psapi.h>

#include "com_tobrin_disk_win32_Win32Kernel.h"
#include "core/java_handle.h"
#include "jni/jni_arrays.h"
#include "jni/jni_strings.h"
#include "jni/status_codes.h"
#include "natives/win32_results.h"

using namespace nativewin32;
using namespace nativewin32::win32_status;

extern "C" {

// The out arrays of these two have no length test: an empty one leaves the VM's
// array-bounds exception pending for Java.
JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_LoadLibrary(JNIEnv* env, jclass,
                                                                            jstring name,
                                                                            jlongArray moduleOut) {
  JavaUtf8 chars(env, name);
  if (chars.failed()) return kOutOfMemory;
  const HMODULE module = LoadLibraryA(chars.c_str());
  const jint status = statusOf(module != nullptr);
  chars.release();
  if (module != nullptr) writeLong(env, moduleOut, PointerToJlong(module));
  return status;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_GetProcAddress(JNIEnv* env, jclass,
                                                                               jlong module,
                                                                               jstring name,
                                                                               jlongArray procOut) {
  JavaUtf8 chars(env, name);
  if (chars.failed()) return kOutOfMemory;
  const FARPROC procedure =
      GetProcAddress(static_cast<HMODULE>(JlongToPointer(module)), chars.c_str());
  const jint status = statusOf(procedure != nullptr);
  chars.release();
  if (procedure != nullptr)
    writeLong(env, procOut, PointerToJlong(reinterpret_cast<const void*>(procedure)));
  return status;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_EmptyWorkingSet(JNIEnv*, jclass,
                                                                                jlong process) {
  return statusOf(K32EmptyWorkingSet(toHandle(process)));
}

}  // extern "C"
