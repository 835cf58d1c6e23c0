// VirtualBuffer: page-granular native memory, and copies between Java arrays and native
// addresses.
#include <windows.h>

#include "com_vantrel_common_win32_VirtualBuffer.h"
#include "core/bounded_copy.h"
#include "core/java_handle.h"
#include "jni/jni_arrays.h"
#include "jni/status_codes.h"
#include "natives/win32_results.h"

using namespace nativewin32;
using namespace nativewin32::win32_status;

namespace {

// The copies report a pinning failure in HRESULT form, unlike the Win32 natives.
constexpr jint kPinFailed = static_cast<jint>(0x8007000EUL);  // E_OUTOFMEMORY

// A Java int size is taken as unsigned 32 bits, so a size means the same on x86 and x64.
SIZE_T sizeFrom(jint size) { return static_cast<SIZE_T>(static_cast<DWORD>(size)); }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_vantrel_common_win32_VirtualBuffer_VirtualAlloc(
    JNIEnv* env, jclass, jlongArray addressInOut, jint size, jint allocationType, jint protect) {
  if (!isSingleElement(env, addressInOut)) return kInvalidParameter;
  void* const requested = JlongToPointer(readLong(env, addressInOut));
  void* const address = VirtualAlloc(requested, sizeFrom(size), static_cast<DWORD>(allocationType),
                                     static_cast<DWORD>(protect));
  const jint status = statusOf(address != nullptr);
  writeLong(env, addressInOut, PointerToJlong(address));
  return status;
}

JNIEXPORT jint JNICALL Java_com_vantrel_common_win32_VirtualBuffer_VirtualFree(JNIEnv*, jclass,
                                                                                jlong address,
                                                                                jint size,
                                                                                jint freeType) {
  return statusOf(
      VirtualFree(JlongToPointer(address), sizeFrom(size), static_cast<DWORD>(freeType)));
}

// From a Java array to `address`: all of `source`, into a destination of `capacity` bytes.
JNIEXPORT jint JNICALL Java_com_vantrel_common_win32_VirtualBuffer_memcpy_1s__JI_3B(
    JNIEnv* env, jclass, jlong address, jint capacity, jbyteArray source) {
  const jsize count = lengthOf(env, source);
  PinnedArray pinned(env, source);
  if (pinned.failed()) return kPinFailed;
  const int result = boundedCopy(JlongToPointer(address), capacity, pinned.at(), count);
  pinned.release(0);
  return result;
}

// From `address` into a Java array: `count` bytes, the array's length being the capacity.
JNIEXPORT jint JNICALL Java_com_vantrel_common_win32_VirtualBuffer_memcpy_1s___3BJI(
    JNIEnv* env, jclass, jbyteArray destination, jlong address, jint count) {
  const jsize capacity = lengthOf(env, destination);
  PinnedArray pinned(env, destination);
  if (pinned.failed()) return kPinFailed;
  const int result = boundedCopy(pinned.at(), capacity, JlongToPointer(address), count);
  pinned.release(0);
  return result;
}

}  // extern "C"
