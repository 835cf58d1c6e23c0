// The test program's definitions of the functions behind raw_stream_calls.h.
#include "support/raw_stream_double.h"

namespace nativewin32::test {

namespace {
// Last error left by the three backup functions when no behaviour is set. The encrypted-file
// functions return their error code directly instead.
constexpr DWORD kWineStubError = ERROR_NOT_SUPPORTED;
}  // namespace

RawStreamDouble& rawStreams() {
  static RawStreamDouble streams;
  return streams;
}

// Assigns over the one static object, which drops both the behaviours and the recorded calls while
// references from rawStreams() stay valid.
void resetRawStreams() { rawStreams() = RawStreamDouble{}; }

namespace {

// Common path of backupRead and backupWrite. The call is recorded before any outcome is chosen, so
// failed and aborting calls appear in the record too. The context pointer is dereferenced at once
// and must not be null.
BOOL transfer(const char* name, const RawStreamDouble::Transfer& behaviour, HANDLE file,
              BYTE* buffer, DWORD size, DWORD* done, BOOL abort, BOOL processSecurity,
              void** context) {
  RawCall call;
  call.function = name;
  call.file = file;
  call.size = size;
  call.abort = abort;
  call.processSecurity = processSecurity;
  call.contextIn = *context;
  call.nullBuffer = buffer == nullptr;
  rawStreams().calls.push_back(call);
  // An abort call ends the stream: it clears the caller's context and succeeds without running the
  // behaviour, even when none is set.
  if (abort) {
    *context = nullptr;
    return TRUE;
  }
  if (!behaviour) {
    SetLastError(kWineStubError);
    return FALSE;
  }
  return behaviour(buffer, size, done, context);
}

}  // namespace
}  // namespace nativewin32::test

namespace nativewin32::sys {

using test::rawStreams;

BOOL backupRead(HANDLE file, BYTE* buffer, DWORD bytesToRead, DWORD* bytesRead, BOOL abort,
                BOOL processSecurity, void** context) {
  return test::transfer("BackupRead", rawStreams().backupRead, file, buffer, bytesToRead,
                        bytesRead, abort, processSecurity, context);
}

BOOL backupWrite(HANDLE file, BYTE* buffer, DWORD bytesToWrite, DWORD* bytesWritten, BOOL abort,
                 BOOL processSecurity, void** context) {
  return test::transfer("BackupWrite", rawStreams().backupWrite, file, buffer, bytesToWrite,
                        bytesWritten, abort, processSecurity, context);
}

// Records the offset as the two words it was given, then hands the behaviour one 64-bit value:
// high 1 and low 2 become 0x100000002. The result is split the same way on return.
BOOL backupSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, DWORD* lowBytesSeeked,
                DWORD* highBytesSeeked, void** context) {
  test::RawCall call;
  call.function = "BackupSeek";
  call.file = file;
  call.size = lowBytesToSeek;
  call.sizeHigh = highBytesToSeek;
  call.contextIn = *context;
  rawStreams().calls.push_back(call);
  // On this path the two output words are left as the caller had them.
  if (!rawStreams().backupSeek) {
    SetLastError(test::kWineStubError);
    return FALSE;
  }
  // Starts at 0, so a behaviour that does not set it reports 0 bytes sought; the outputs are
  // written even when it returns FALSE.
  std::uint64_t seeked = 0;
  const BOOL ok = rawStreams().backupSeek(
      (static_cast<std::uint64_t>(highBytesToSeek) << 32) | lowBytesToSeek, &seeked, context);
  *lowBytesSeeked = static_cast<DWORD>(seeked);
  *highBytesSeeked = static_cast<DWORD>(seeked >> 32);
  return ok;
}

DWORD openEncryptedFileRaw(const wchar_t* path, ULONG flags, void** rawContext) {
  test::RawCall call;
  call.function = "OpenEncryptedFileRaw";
  call.path = path;
  call.flags = flags;
  rawStreams().calls.push_back(call);
  // The error is the return value here, and neither the last error nor the raw context is touched.
  if (!rawStreams().openRaw) return ERROR_CALL_NOT_IMPLEMENTED;
  return rawStreams().openRaw(path, rawContext);
}

DWORD readEncryptedFileRaw(RawExportCallback callback, void* callbackContext, void* rawContext) {
  test::RawCall call;
  call.function = "ReadEncryptedFileRaw";
  call.contextIn = rawContext;
  rawStreams().calls.push_back(call);
  if (!rawStreams().readRaw) return ERROR_CALL_NOT_IMPLEMENTED;
  return rawStreams().readRaw(callback, callbackContext, rawContext);
}

// Has no behaviour to script: a test checks that a context was closed by looking for it in the
// recorded calls.
void closeEncryptedFileRaw(void* rawContext) {
  test::RawCall call;
  call.function = "CloseEncryptedFileRaw";
  call.contextIn = rawContext;
  rawStreams().calls.push_back(call);
}

}  // namespace nativewin32::sys
