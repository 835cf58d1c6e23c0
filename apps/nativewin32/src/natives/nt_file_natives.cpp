// Win32NtDll: NT native file functions, called through the addresses that Java passes in
// (obtained with Win32Kernel.LoadLibrary and GetProcAddress); nothing here links to them.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>

#include "com_tobrin_disk_win32_Win32NtDll.h"
#include "core/java_handle.h"
#include "jni/jni_arrays.h"
#include "jni/jni_strings.h"
#include "jni/status_codes.h"
#include "natives/nt_query.h"
#include "natives/win32_results.h"

using namespace nativewin32;
using namespace nativewin32::nt_status;

namespace {

using CreateFile = NTSTATUS(NTAPI*)(HANDLE* file, ACCESS_MASK access,
                                    OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* ioStatus,
                                    LARGE_INTEGER* allocationSize, ULONG fileAttributes,
                                    ULONG share, ULONG disposition, ULONG options,
                                    void* extendedAttributes, ULONG extendedAttributesLength);

constexpr ULONG kObjCaseInsensitive = 0x40;
// A UNICODE_STRING counts bytes in 16 bits: longer names are refused, never cut short.
constexpr std::size_t kMaxNameCharacters = 0xFFFE / sizeof(WCHAR);

// The cast checks nothing: Function must match the routine at the address in parameters and
// calling convention.
template <typename Function>
Function functionAt(jlong address) {
  return reinterpret_cast<Function>(JlongToPointer(address));
}

// Held by value, so that a caller can give its string back before it writes to the Java arrays.
struct Created {
  NTSTATUS status;
  HANDLE file;
  NTSTATUS ioStatus;
};

// Both overloads end here, after createFileArgumentsValid has refused a zero function. The system
// reads the name through a pointer, so the name and its characters must outlive the call.
Created createFile(jlong function, jint access, jlong rootDirectory, UNICODE_STRING* name,
                   jint attributes, jint share, jint disposition, jint options) {
  OBJECT_ATTRIBUTES objectAttributes{};
  objectAttributes.Length = sizeof(objectAttributes);
  objectAttributes.RootDirectory = toHandle(rootDirectory);
  objectAttributes.ObjectName = name;
  objectAttributes.Attributes = kObjCaseInsensitive;
  // Both start zeroed, so a call refused before the system writes them reports a null handle and
  // an I/O status of 0.
  HANDLE file = nullptr;
  IO_STATUS_BLOCK ioStatus{};
  // The casts keep the bits of Java's signed ints: GENERIC_READ, 0x80000000, arrives as
  // -2147483648 and goes out as 0x80000000 again.
  const NTSTATUS status = functionAt<CreateFile>(function)(
      &file, static_cast<ACCESS_MASK>(access), &objectAttributes, &ioStatus, nullptr,
      static_cast<ULONG>(attributes), static_cast<ULONG>(share), static_cast<ULONG>(disposition),
      static_cast<ULONG>(options), nullptr, 0);
  return {status, file, ioStatus.Status};
}

// Written whatever the status; Java uses the handle only after a success.
jint reportCreated(JNIEnv* env, const Created& created, jlongArray handleOut,
                   jintArray ioStatusOut) {
  // An opened handle now belongs to Java; nothing here closes it.
  writeLong(env, handleOut, PointerToJlong(created.file));
  writeInt(env, ioStatusOut, static_cast<jint>(created.ioStatus));
  return static_cast<jint>(created.status);
}

// Must run before the open: with no array to take the handle, an opened file could not be closed
// by anyone.
bool createFileArgumentsValid(JNIEnv* env, jlong function, jlongArray handleOut,
                              jintArray ioStatusOut) {
  return function != 0 && isSingleElement(env, handleOut) && isSingleElement(env, ioStatusOut);
}

}  // namespace

extern "C" {

// The NtQuery value selects the signature used for the address, five parameters here and eleven
// for a directory, so it must match the function that Java looked up.
JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32NtDll_NtQueryInformationFile(
    JNIEnv* env, jclass, jlong function, jlong handle, jint infoClass, jbyteArray buffer,
    jint offset, jint length, jintArray informationOut) {
  return ntQuery(env, NtQuery::File, function, handle, infoClass, buffer, offset, length,
                 informationOut);
}

// The scan is never restarted, so repeated calls on one handle continue the listing. If the
// request is abandoned at the time limit, the array stays unchanged and informationOut receives 0.
JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32NtDll_NtQueryDirectoryFile(
    JNIEnv* env, jclass, jlong function, jlong handle, jint infoClass, jbyteArray buffer,
    jint offset, jint length, jintArray informationOut) {
  return ntQuery(env, NtQuery::Directory, function, handle, infoClass, buffer, offset, length,
                 informationOut);
}

// Takes no event and waits inside the system, so the time limits do not cut it short.
JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32NtDll_NtQueryVolumeInformationFile(
    JNIEnv* env, jclass, jlong function, jlong handle, jint infoClass, jbyteArray buffer,
    jint offset, jint length, jintArray informationOut) {
  return ntQuery(env, NtQuery::Volume, function, handle, infoClass, buffer, offset, length,
                 informationOut);
}

// Opens by file id: the object name is the id's 8 bytes in memory order. The allocation
// size from Java is not used.
JNIEXPORT jint JNICALL Java_com_tobrin_disk_win32_Win32NtDll_NtCreateFile__J_3JIJJ_3IJIIII(
    JNIEnv* env, jclass, jlong function, jlongArray handleOut, jint access, jlong rootDirectory,
    jlong fileId, jintArray ioStatusOut, jlong, jint attributes, jint share, jint disposition,
    jint options) {
  if (!createFileArgumentsValid(env, function, handleOut, ioStatusOut)) return kInvalidParameter;
  // Four WCHARs, which also give the alignment a name buffer needs. On little-endian Windows, id
  // 0x0005000000001234 becomes 0x1234, 0, 0, 0x0005.
  WCHAR idName[sizeof(fileId) / sizeof(WCHAR)];
  std::memcpy(idName, &fileId, sizeof(fileId));
  // Both lengths are 8 bytes, so zero characters inside the id do not end the name.
  UNICODE_STRING name{sizeof(idName), sizeof(idName), idName};
  // FILE_OPEN_BY_FILE_ID is not added here: Java has to pass it in options, or the system reads
  // the bytes as a text name.
  const Created created = createFile(function, access, rootDirectory, &name, attributes, share,
                                     disposition, options);
  return reportCreated(env, created, handleOut, ioStatusOut);
}

JNIEXPORT jint JNICALL
Java_com_tobrin_disk_win32_Win32NtDll_NtCreateFile__J_3JIJLjava_lang_String_2_3IJIIII(
    JNIEnv* env, jclass, jlong function, jlongArray handleOut, jint access, jlong rootDirectory,
    jstring path, jintArray ioStatusOut, jlong, jint attributes, jint share, jint disposition,
    jint options) {
  if (!createFileArgumentsValid(env, function, handleOut, ioStatusOut)) return kInvalidParameter;
  // A null path also leaves failed() set and so returns kNoMemory.
  JavaChars chars(env, path);
  if (chars.failed()) return kNoMemory;
  // The limit is 32767 characters, or 65534 bytes; one more would make 65536, which wraps to 0 in
  // a USHORT.
  if (chars.length() > kMaxNameCharacters) return kInvalidParameter;
  const auto bytes = static_cast<USHORT>(chars.length() * sizeof(WCHAR));
  // The length leaves out the terminator. The cast only satisfies the field's type, as the system
  // just reads the name.
  UNICODE_STRING name{bytes, bytes, const_cast<PWSTR>(chars.c_str())};
  const Created created = createFile(function, access, rootDirectory, &name, attributes, share,
                                     disposition, options);
  chars.release();
  return reportCreated(env, created, handleOut, ioStatusOut);
}

}  // extern "C"
