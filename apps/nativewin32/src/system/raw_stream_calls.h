// The system's backup-stream and encrypted-file raw functions, as the natives call them.
//
// This is a link seam: the library links raw_stream_calls_win32.cpp, which forwards to the
// system; a test program links its own definitions instead (Wine only stubs these
// functions, so a test needs a double that behaves like Windows and records the calls).
#pragma once

#include <windows.h>

namespace nativewin32::sys {

BOOL backupRead(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                BOOL processSecurity, void** context);
BOOL backupWrite(HANDLE file, BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten, BOOL abort,
                 BOOL processSecurity, void** context);
BOOL backupSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, DWORD* lowBytesSeeked,
                DWORD* highBytesSeeked, void** context);

// The export callback's shape (stdcall on x86, as the system calls it).
using RawExportCallback = DWORD(WINAPI*)(BYTE* data, void* callbackContext, ULONG length);

DWORD openEncryptedFileRaw(const wchar_t* path, ULONG flags, void** rawContext);
DWORD readEncryptedFileRaw(RawExportCallback callback, void* callbackContext, void* rawContext);
void closeEncryptedFileRaw(void* rawContext);

}  // namespace nativewin32::sys
