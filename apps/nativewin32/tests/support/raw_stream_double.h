// Stand-ins for the backup-stream and raw-export functions, which Wine only stubs.
// Each test sets the behaviour it needs; every call is recorded. Without a behaviour a
// function fails as Wine's stub does.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "system/raw_stream_calls.h"

namespace nativewin32::test {

struct RawCall {
  std::string function;
  HANDLE file = nullptr;
  DWORD size = 0;      // bytes to read or write; low word of a seek
  DWORD sizeHigh = 0;  // high word of a seek
  BOOL abort = FALSE;
  BOOL processSecurity = FALSE;
  void* contextIn = nullptr;
  bool nullBuffer = false;
  std::wstring path;
  ULONG flags = 0;
};

struct RawStreamDouble {
  using Transfer = std::function<BOOL(BYTE* buffer, DWORD size, DWORD* done, void** context)>;
  Transfer backupRead;
  Transfer backupWrite;
  std::function<BOOL(std::uint64_t toSeek, std::uint64_t* seeked, void** context)> backupSeek;
  std::function<DWORD(const wchar_t* path, void** raw)> openRaw;
  std::function<DWORD(sys::RawExportCallback callback, void* callbackContext, void* raw)> readRaw;
  std::vector<RawCall> calls;
};

// The double in use; each test starts from a fresh one.
RawStreamDouble& rawStreams();
void resetRawStreams();

}  // namespace nativewin32::test
