// Win32Kernel: backup streams (data, alternate streams and security in one stream).
//
// The stream context is element 0 of a long[1] that is both input and output: read
// before the call, written back after it (except by the abort natives, which end it).
#include <windows.h>

#include "com_tobrin_disk_win32_Win32Kernel.h"
#include "core/array_bounds.h"
#include "core/java_handle.h"
#include "jni/jni_arrays.h"
#include "jni/status_codes.h"
#include "natives/win32_results.h"
#include "system/raw_stream_calls.h"

using namespace nativewin32;
using namespace nativewin32::win32_status;

namespace {

using StreamCall = BOOL (*)(HANDLE, BYTE*, DWORD, DWORD*, BOOL, BOOL, void**);

// BackupRead and BackupWrite share one shape; only the direction of the data (and so the
// release mode of the buffer) differs.
jint transfer(StreamCall call, jint releaseMode, JNIEnv* env, jlong handle, jbyteArray buffer,
              jint offset, jint count, jintArray bytesOut, jboolean processSecurity,
              jlongArray context) {
  // Both out arrays are checked before the call, because a result that could not be stored would
  // be lost: the stream context above all, without which the stream can be neither continued nor
  // aborted.
  if (!isSingleElement(env, bytesOut) || !isSingleElement(env, context)) return kInvalidParameter;
  // The system gets only a pointer and a count, so the range has to be checked against the Java
  // array here. With 4096 bytes, offset 4000 and count 200, the transfer would end at 4200, past
  // the array.
  if (!isRangeWithin(lengthOf(env, buffer), offset, count)) return kInvalidParameter;
  // The first call of a stream must find 0 here, since BackupRead and BackupWrite start a new
  // context from a null pointer; later calls pass on what the previous one stored.
  void* streamContext = JlongToPointer(readLong(env, context));
  PinnedArray pinned(env, buffer);
  if (pinned.failed()) return kOutOfMemory;
  DWORD transferred = 0;
  // statusOf wraps the call directly, so the last error is taken before the release and the array
  // writes below can change it.
  const jint status = statusOf(call(toHandle(handle), static_cast<BYTE*>(pinned.at(offset)),
                                    static_cast<DWORD>(count), &transferred, FALSE,
                                    processSecurity, &streamContext));
  pinned.release(releaseMode);
  // A successful BackupRead that reports 0 bytes marks the end of the backup data, so Java needs
  // this count as well as the status.
  writeInt(env, bytesOut, static_cast<jint>(transferred));
  // The context is stored after a failed call too, so that Java still has it to hand to the abort
  // native.
  writeLong(env, context, PointerToJlong(streamContext));
  return status;
}

// Ends a stream by calling its own transfer function with the abort flag TRUE, no buffer and a
// count of 0, which makes the system free the context. The array keeps the old value, so Java must
// not use it for another call.
jint abortStream(StreamCall call, JNIEnv* env, jlong handle, jboolean processSecurity,
                 jlongArray context) {
  if (!isSingleElement(env, context)) return kInvalidParameter;
  void* streamContext = JlongToPointer(readLong(env, context));
  DWORD transferred = 0;
  return statusOf(
      call(toHandle(handle), nullptr, 0, &transferred, TRUE, processSecurity, &streamContext));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_BackupRead(
    JNIEnv* env, jclass, jlong handle, jbyteArray buffer, jint offset, jint count,
    jintArray readOut, jboolean processSecurity, jlongArray context) {
  // Release mode 0 makes the bytes that the system put into the buffer reach the Java array.
  return transfer(&sys::backupRead, 0, env, handle, buffer, offset, count, readOut,
                  processSecurity, context);
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_BackupReadAbort(
    JNIEnv* env, jclass, jlong handle, jboolean processSecurity, jlongArray context) {
  // A context made by BackupRead is ended through BackupRead, just as BackupWriteAbort goes
  // through BackupWrite; the two must not be mixed.
  return abortStream(&sys::backupRead, env, handle, processSecurity, context);
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_BackupWrite(
    JNIEnv* env, jclass, jlong handle, jbyteArray buffer, jint offset, jint count,
    jintArray writtenOut, jboolean processSecurity, jlongArray context) {
  // The system only reads this buffer, so JNI_ABORT releases it without copying anything back.
  return transfer(&sys::backupWrite, JNI_ABORT, env, handle, buffer, offset, count, writtenOut,
                  processSecurity, context);
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_BackupWriteAbort(
    JNIEnv* env, jclass, jlong handle, jboolean processSecurity, jlongArray context) {
  return abortStream(&sys::backupWrite, env, handle, processSecurity, context);
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_BackupSeek(JNIEnv* env, jclass,
                                                                           jlong handle,
                                                                           jlong bytesToSeek,
                                                                           jlongArray seekedOut,
                                                                           jlongArray context) {
  if (!isSingleElement(env, seekedOut) || !isSingleElement(env, context)) return kInvalidParameter;
  void* streamContext = JlongToPointer(readLong(env, context));
  // The distance is split into two 32-bit halves for the system: 0x100000005 gives a low part of 5
  // and a high part of 1.
  const auto toSeek = static_cast<std::uint64_t>(bytesToSeek);
  DWORD seekedLow = 0;
  DWORD seekedHigh = 0;
  const jint status = statusOf(sys::backupSeek(
      toHandle(handle), static_cast<DWORD>(toSeek), static_cast<DWORD>(toSeek >> 32), &seekedLow,
      &seekedHigh, &streamContext));
  // Stored whatever the status is: BackupSeek fails when it meets the end of the current stream
  // early, and the distance really moved is then what Java needs. The high half is widened before
  // the shift, because shifting a 32-bit value by 32 is undefined.
  writeLong(env, seekedOut,
            static_cast<jlong>((static_cast<std::uint64_t>(seekedHigh) << 32) | seekedLow));
  writeLong(env, context, PointerToJlong(streamContext));
  return status;
}

}  // extern "C"
