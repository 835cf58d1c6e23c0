/*
 * Passes backup-stream and raw encrypted-file requests to the system with arguments and results
 * unchanged. The backup calls share a context: the system creates it when the pointer starts out
 * null, and a last read or write with abort set to TRUE frees it. The context from
 * openEncryptedFileRaw goes to readEncryptedFileRaw and ends with closeEncryptedFileRaw.
 */
#include "system/raw_stream_calls.h"

namespace nativewin32::sys {

BOOL backupRead(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                BOOL processSecurity, void** context) {
  return ::BackupRead(file, buffer, bytesToRead, bytesRead, abort, processSecurity, context);
}

// Nothing runs after the system call, so GetLastError still holds its error.
BOOL backupWrite(HANDLE file, BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten, BOOL abort,
                 BOOL processSecurity, void** context) {
  return ::BackupWrite(file, buffer, bytesToWrite, bytesWritten, abort, processSecurity, context);
}

BOOL backupSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, DWORD* lowBytesSeeked,
                DWORD* highBytesSeeked, void** context) {
  return ::BackupSeek(file, lowBytesToSeek, highBytesToSeek, lowBytesSeeked, highBytesSeeked,
                      context);
}

DWORD openEncryptedFileRaw(const wchar_t* path, ULONG flags, void** rawContext) {
  return ::OpenEncryptedFileRawW(path, flags, rawContext);
}

DWORD readEncryptedFileRaw(RawExportCallback callback, void* callbackContext, void* rawContext) {
  return ::ReadEncryptedFileRaw(callback, callbackContext, rawContext);
}

void closeEncryptedFileRaw(void* rawContext) { ::CloseEncryptedFileRaw(rawContext); }

}  // namespace nativewin32::sys
