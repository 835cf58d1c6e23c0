// Win32Kernel: directory listings, attributes, security, opening and closing files.
#include <windows.h>

#include "com_tobrin_disk_win32_Win32Kernel.h"
#include "core/java_handle.h"
#include "jni/jni_arrays.h"
#include "jni/jni_strings.h"
#include "jni/status_codes.h"
#include "natives/win32_results.h"

using namespace nativewin32;
using namespace nativewin32::win32_status;

namespace {

// Sizes of the structures Java parses from its byte arrays.
constexpr jsize kFindDataSize = 592;           // WIN32_FIND_DATAW
constexpr jsize kFileAttributeDataSize = 36;   // WIN32_FILE_ATTRIBUTE_DATA
constexpr jsize kFileInformationSize = 52;     // BY_HANDLE_FILE_INFORMATION
// These checks stop the build if a structure's layout differs from what Java parses. Here: 44
// bytes of attributes, times, sizes and reserved fields, 520 for the 260-character name and 28 for
// the 14-character short name make 592.
static_assert(sizeof(WIN32_FIND_DATAW) == kFindDataSize);
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == kFileAttributeDataSize);
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == kFileInformationSize);

// Shared by the length query and the fetch, which must ask for the same parts or the length would
// not fit the descriptor. The audit list (SACL) is not among them; reading it takes a special
// privilege.
constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// A path-only call: characters in, one system call, characters released.
template <typename Call>
jint withPath(JNIEnv* env, jstring path, Call call) {
  JavaChars chars(env, path);
  if (chars.failed()) return kOutOfMemory;
  // The status is computed before the release, which may change the last error.
  const jint status = statusOf(call(chars.c_str()));
  chars.release();
  return status;
}

// A call that fills a structure buffer of at least `minimumSize` bytes in place.
template <typename Call>
jint fillingBuffer(JNIEnv* env, jbyteArray buffer, jsize minimumSize, Call call) {
  const jsize size = lengthOf(env, buffer);
  // The size is tested before the call, as some of the wrapped functions take no size and would
  // write past a short array. A minimum of 0 leaves the decision to a system function that does
  // take the size.
  if (size < minimumSize) return kInsufficientBuffer;
  PinnedArray pinned(env, buffer);
  if (pinned.failed()) return kOutOfMemory;
  const jint status = statusOf(call(pinned.at(), static_cast<DWORD>(size)));
  // Mode 0 copies back after a failure too, so Java must go by the status before it reads the
  // array.
  pinned.release(0);
  return status;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_FindFirstFile0(
    JNIEnv* env, jclass, jstring path, jint infoLevel, jint additionalFlags, jlongArray handleOut,
    jbyteArray findData) {
  if (!isSingleElement(env, handleOut)) return kInvalidParameter;
  // FindFirstFileExW is given no buffer size, so this test is what keeps its write inside the
  // array.
  if (lengthOf(env, findData) < kFindDataSize) return kInsufficientBuffer;
  JavaChars chars(env, path);
  if (chars.failed()) return kOutOfMemory;
  PinnedArray pinned(env, findData);
  if (pinned.failed()) return kOutOfMemory;
  const HANDLE search = FindFirstFileExW(chars.c_str(), static_cast<FINDEX_INFO_LEVELS>(infoLevel),
                                         pinned.at(), FindExSearchNameMatch, nullptr,
                                         static_cast<DWORD>(additionalFlags));
  // A failed search is INVALID_HANDLE_VALUE, not null, so statusOf with a null test would not do
  // here. The error is read before the two releases.
  const jint status = search == INVALID_HANDLE_VALUE ? static_cast<jint>(GetLastError()) : kSuccess;
  pinned.release(0);
  chars.release();
  // After a failure the element holds INVALID_HANDLE_VALUE, which must not be passed to
  // FindNextFile or FindClose.
  writeLong(env, handleOut, PointerToJlong(search));
  return status;
}

// The system writes a whole WIN32_FIND_DATAW, so the array must hold one.
JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_FindNextFile(
    JNIEnv* env, jclass, jlong handle, jbyteArray findData) {
  // The end of the listing also arrives as a failure: the status is then ERROR_NO_MORE_FILES,
  // which Java has to tell from a real error.
  return fillingBuffer(env, findData, kFindDataSize, [&](void* data, DWORD) {
    return FindNextFileW(toHandle(handle), static_cast<WIN32_FIND_DATAW*>(data));
  });
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_FindClose(JNIEnv*, jclass,
                                                                          jlong handle) {
  // Search handles from FindFirstFile0 are closed here and not by CloseHandle, which is for
  // handles such as those of CreateFile0.
  return statusOf(FindClose(toHandle(handle)));
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_GetFileAttributesEx(
    JNIEnv* env, jclass, jstring path, jbyteArray data) {
  // GetFileAttributesExW takes an information level but no buffer size, so the array's length has
  // to be tested here.
  if (lengthOf(env, data) < kFileAttributeDataSize) return kInsufficientBuffer;
  JavaChars chars(env, path);
  if (chars.failed()) return kOutOfMemory;
  PinnedArray pinned(env, data);
  if (pinned.failed()) return kOutOfMemory;
  const jint status =
      statusOf(GetFileAttributesExW(chars.c_str(), GetFileExInfoStandard, pinned.at()));
  pinned.release(0);
  chars.release();
  return status;
}

// Returns a length, not a status: 0 when the system reports none, and also when the
// path's characters cannot be obtained (Java then has no descriptor to ask for).
JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_GetFileSecurityLength(
    JNIEnv* env, jclass, jstring path) {
  JavaChars chars(env, path);
  if (chars.failed()) return 0;
  DWORD needed = 0;
  // With no buffer and a length of 0 this call is expected to fail; its result is ignored, as only
  // the length stored in `needed` matters. If the file cannot be queried, `needed` keeps its 0.
  GetFileSecurityW(chars.c_str(), kOwnerGroupDacl, nullptr, 0, &needed);
  chars.release();
  return static_cast<jint>(needed);
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_GetFileSecurity(
    JNIEnv* env, jclass, jstring path, jbyteArray descriptor) {
  JavaChars chars(env, path);
  if (chars.failed()) return kOutOfMemory;
  const jsize size = lengthOf(env, descriptor);
  PinnedArray pinned(env, descriptor);
  if (pinned.failed()) return kOutOfMemory;
  DWORD needed = 0;
  // No minimum size is tested, because the system gets the array's length and fails with
  // ERROR_INSUFFICIENT_BUFFER if it is too short. That can happen even after
  // GetFileSecurityLength, when the descriptor has grown in between; `needed` is not passed on, so
  // Java has to ask for the length again.
  const jint status = statusOf(GetFileSecurityW(chars.c_str(), kOwnerGroupDacl, pinned.at(),
                                                static_cast<DWORD>(size), &needed));
  pinned.release(0);
  chars.release();
  return status;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_CreateFile0(
    JNIEnv* env, jclass, jstring path, jint access, jint share, jint disposition,
    jint flagsAndAttributes, jlongArray handleOut) {
  if (!isSingleElement(env, handleOut)) return kInvalidParameter;
  JavaChars chars(env, path);
  if (chars.failed()) return kOutOfMemory;
  // The null security attributes give a new file the default descriptor and make the handle one
  // that child processes do not inherit.
  const HANDLE file = CreateFileW(chars.c_str(), static_cast<DWORD>(access),
                                  static_cast<DWORD>(share), nullptr,
                                  static_cast<DWORD>(disposition),
                                  static_cast<DWORD>(flagsAndAttributes), nullptr);
  // The last error counts only for an invalid handle. CreateFileW also sets ERROR_ALREADY_EXISTS
  // when it succeeds in opening an existing file with OPEN_ALWAYS or CREATE_ALWAYS, and Java gets
  // 0 in that case.
  const jint status = file == INVALID_HANDLE_VALUE ? static_cast<jint>(GetLastError()) : kSuccess;
  chars.release();
  writeLong(env, handleOut, PointerToJlong(file));
  return status;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_CreateDirectory(JNIEnv* env, jclass,
                                                                                jstring path) {
  // CreateDirectoryW makes only the last component of the path; a missing parent is reported as
  // ERROR_PATH_NOT_FOUND.
  return withPath(env, path, [](const wchar_t* p) { return CreateDirectoryW(p, nullptr); });
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_SetFileAttributes(
    JNIEnv* env, jclass, jstring path, jint attributes) {
  return withPath(env, path, [&](const wchar_t* p) {
    return SetFileAttributesW(p, static_cast<DWORD>(attributes));
  });
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_GetFileType(JNIEnv* env, jclass,
                                                                            jlong handle,
                                                                            jintArray typeOut) {
  if (!isSingleElement(env, typeOut)) return kInvalidParameter;
  const DWORD type = GetFileType(toHandle(handle));
  // FILE_TYPE_UNKNOWN is a failure only when the last error says so.
  const jint status = type == FILE_TYPE_UNKNOWN ? static_cast<jint>(GetLastError()) : kSuccess;
  // Written for a failure as well, so FILE_TYPE_UNKNOWN in the array has to be read together with
  // the status.
  writeInt(env, typeOut, static_cast<jint>(type));
  return status;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_GetFileInformationByHandle(
    JNIEnv* env, jclass, jlong handle, jbyteArray info) {
  // The size argument goes unused, since this function always fills one fixed structure, for which
  // the minimum has already made room.
  return fillingBuffer(env, info, kFileInformationSize, [&](void* data, DWORD) {
    return GetFileInformationByHandle(toHandle(handle),
                                      static_cast<BY_HANDLE_FILE_INFORMATION*>(data));
  });
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_GetFileInformationByHandleEx(
    JNIEnv* env, jclass, jlong handle, jint infoClass, jbyteArray buffer) {
  // The size needed depends on the information class, so the minimum is 0 and the system checks
  // the real size itself.
  return fillingBuffer(env, buffer, 0, [&](void* data, DWORD size) {
    return GetFileInformationByHandleEx(
        toHandle(handle), static_cast<FILE_INFO_BY_HANDLE_CLASS>(infoClass), data, size);
  });
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_SetFileInformationByHandle(
    JNIEnv* env, jclass, jlong handle, jint infoClass, jbyteArray buffer) {
  const jsize size = lengthOf(env, buffer);
  PinnedArray pinned(env, buffer);
  if (pinned.failed()) return kOutOfMemory;
  const jint status = statusOf(SetFileInformationByHandle(
      toHandle(handle), static_cast<FILE_INFO_BY_HANDLE_CLASS>(infoClass), pinned.at(),
      static_cast<DWORD>(size)));
  // Data only goes to the system here, so nothing is copied back; this is why the native does not
  // go through fillingBuffer.
  pinned.release(JNI_ABORT);
  return status;
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_CloseHandle(JNIEnv*, jclass,
                                                                            jlong handle) {
  return statusOf(CloseHandle(toHandle(handle)));
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_SetFilePointerEx(JNIEnv*, jclass,
                                                                                 jlong handle,
                                                                                 jlong distance,
                                                                                 jint moveMethod) {
  LARGE_INTEGER move;
  // The distance is signed: -100 with FILE_END moves to 100 bytes before the end of the file. The
  // new position is not returned, as the call passes a null pointer for it.
  move.QuadPart = distance;
  return statusOf(
      SetFilePointerEx(toHandle(handle), move, nullptr, static_cast<DWORD>(moveMethod)));
}

JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32Kernel_FlushFileBuffers(JNIEnv*, jclass,
                                                                                 jlong handle) {
  // The handle must have been opened with write access, or the system refuses the flush.
  return statusOf(FlushFileBuffers(toHandle(handle)));
}

}  // extern "C"
