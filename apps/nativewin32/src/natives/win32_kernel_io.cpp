// Win32Kernel: plain reads and writes, and device control.
#include <windows.h>

#include "com_tobrin_disk_win32_Win32Kernel.h"
#include "core/array_bounds.h"
#include "jni/jni_arrays.h"
#include "jni/status_codes.h"
#include "natives/win32_results.h"

using namespace nativewin32;
using namespace nativewin32::win32_status;

namespace {

// A sized area of an array that may be null: a null array passes a null pointer with the
// size as given (the system then reports the fault); a real array must hold the size.
bool holdsSize(JNIEnv* env, jbyteArray array, jint size) {
  return array == nullptr || isRangeWithin(lengthOf(env, array), 0, size);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_ReadFile(JNIEnv* env, jclass,
                                                                         jlong handle,
                                                                         jbyteArray buffer,
                                                                         jint offset, jint count,
                                                                         jintArray readOut) {
  if (!isSingleElement(env, readOut)) return kInvalidParameter;
  // `offset` is applied to the pinned address and only `count` reaches the system, so the pair
  // must fit the array: offset 10 and count 6 just fit into 16 bytes.
  if (!isRangeWithin(lengthOf(env, buffer), offset, count)) return kInvalidParameter;
  PinnedArray pinned(env, buffer);
  if (pinned.failed()) return kOutOfMemory;
  DWORD read = 0;
  // The null OVERLAPPED pointer makes this a synchronous read at the file pointer, so the handle
  // must not have been opened with FILE_FLAG_OVERLAPPED.
  const jint status =
      statusOf(ReadFile(toHandle(handle), pinned.at(offset), static_cast<DWORD>(count), &read,
                        nullptr));
  pinned.release(0);
  // At the end of a file ReadFile succeeds with 0 bytes, so Java recognises the end by this count
  // and not by the status.
  writeInt(env, readOut, static_cast<jint>(read));
  return status;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_WriteFile(JNIEnv* env, jclass,
                                                                          jlong handle,
                                                                          jbyteArray buffer,
                                                                          jint offset, jint count,
                                                                          jintArray writtenOut) {
  if (!isSingleElement(env, writtenOut)) return kInvalidParameter;
  if (!isRangeWithin(lengthOf(env, buffer), offset, count)) return kInvalidParameter;
  PinnedArray pinned(env, buffer);
  if (pinned.failed()) return kOutOfMemory;
  DWORD written = 0;
  const jint status =
      statusOf(WriteFile(toHandle(handle), pinned.at(offset), static_cast<DWORD>(count), &written,
                         nullptr));
  // WriteFile leaves the buffer as it was, so copying it back would be wasted work and could
  // overwrite changes made to the array meanwhile.
  pinned.release(JNI_ABORT);
  writeInt(env, writtenOut, static_cast<jint>(written));
  return status;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_DeviceIoControl(
    JNIEnv* env, jclass, jlong handle, jint code, jbyteArray in, jint inSize, jbyteArray out,
    jint outSize, jintArray returnedOut) {
  if (!isSingleElement(env, returnedOut)) return kInvalidParameter;
  // Both areas are checked before either array is pinned. A 16-byte array with a size of 20 is
  // refused, while a null array passes with whatever size is given.
  if (!holdsSize(env, in, inSize) || !holdsSize(env, out, outSize)) return kInvalidParameter;
  PinnedArray pinnedIn(env, in);
  if (pinnedIn.failed()) return kOutOfMemory;
  PinnedArray pinnedOut(env, out);
  if (pinnedOut.failed()) {
    // The device has not been called yet, so the input is let go without copying back.
    pinnedIn.release(JNI_ABORT);
    return kOutOfMemory;
  }
  DWORD returned = 0;
  const jint status = statusOf(DeviceIoControl(
      toHandle(handle), static_cast<DWORD>(code), pinnedIn.at(), static_cast<DWORD>(inSize),
      pinnedOut.at(), static_cast<DWORD>(outSize), &returned, nullptr));
  // The output is copied back even when the call failed: with ERROR_MORE_DATA the buffer holds the
  // part that fitted, and `returned` tells how much of it is valid.
  pinnedOut.release(0);
  // The input array was only read, so its contents are not copied back.
  pinnedIn.release(JNI_ABORT);
  writeInt(env, returnedOut, static_cast<jint>(returned));
  return status;
}

}  // extern "C"
