#include "ntfsparsercore/win32/SystemFile.h"

#include <winioctl.h>

#include <limits>
#include <memory>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"

namespace ntfsparsercore::io {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};
using EventHandle = std::unique_ptr<void, HandleCloser>;

// One event per thread, kept for the thread's life: creating and closing an event for
// every read costs two system calls, which dominated the time of small reads. ReadFile
// resets the event when it starts a request, so reuse needs no reset of its own.
HANDLE ThreadReadEvent() {
  thread_local EventHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  return event.get();
}

}  // namespace

SystemFile::SystemFile(HANDLE handle, std::uint32_t firstTimeoutMs, std::uint32_t largestTimeoutMs)
    : handle_(handle), firstTimeoutMs_(firstTimeoutMs), largestTimeoutMs_(largestTimeoutMs) {}

SystemFile::~SystemFile() { HandleCloser{}(handle_); }

std::uint32_t SystemFile::Attempt(void* buffer, DWORD length, std::uint64_t offset, DWORD timeoutMs) {
  OVERLAPPED request{};
  request.hEvent = ThreadReadEvent();
  if (request.hEvent == nullptr) {
    return 0;
  }
  request.Offset = static_cast<DWORD>(offset);
  request.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD transferred = 0;
  if (ReadFile(handle_, buffer, length, nullptr, &request)) {
    // Completed at once: the result is already in the request block.
    return GetOverlappedResult(handle_, &request, &transferred, FALSE) ? transferred : 0;
  }
  if (GetLastError() != ERROR_IO_PENDING) {
    // Refused at once (past the end of a file, a bad offset): no request is in flight and
    // its event will never be signalled, so there is nothing to wait for.
    return 0;
  }
  if (WaitForSingleObject(request.hEvent, timeoutMs) != WAIT_OBJECT_0) {
    CancelIo(handle_);
    // The request block, its event and the caller's buffer belong to the system until the
    // cancelled request has completed; whatever it read then counts as not read.
    GetOverlappedResult(handle_, &request, &transferred, TRUE);
    return 0;
  }
  if (!GetOverlappedResult(handle_, &request, &transferred, FALSE)) {
    return 0;
  }
  return transferred;
}

std::uint64_t SystemFile::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  lastAttempts_ = 0;
  unsigned attempts = 0;
  if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) {
    ReportError(kErrorNotAsked, "Invalid handle");
    return 0;
  }
  if (length == 0 || buffer == nullptr) {
    return 0;
  }
  // One request carries a 32-bit count; the callers never ask for more than a run of blocks.
  const DWORD request = length > std::numeric_limits<DWORD>::max() - 1
                            ? std::numeric_limits<DWORD>::max() - 1
                            : static_cast<DWORD>(length);
  std::uint32_t result = 0;
  for (std::uint64_t timeout = firstTimeoutMs_; timeout <= largestTimeoutMs_; timeout *= 2) {
    lastAttempts_ = ++attempts;
    result = Attempt(buffer, request, offset, static_cast<DWORD>(timeout));
    if (result == length || timeout == 0) {
      break;
    }
  }
  return result;
}

std::uint64_t SystemFile::size() {
  LARGE_INTEGER fileSize{};
  if (GetFileSizeEx(handle_, &fileSize)) {
    return static_cast<std::uint64_t>(fileSize.QuadPart);
  }
  PARTITION_INFORMATION_EX partition{};
  DWORD returned = 0;
  if (DeviceIoControl(handle_, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof partition,
                      &returned, nullptr) &&
      returned >= sizeof partition) {
    return static_cast<std::uint64_t>(partition.PartitionLength.QuadPart);
  }
  return 0;
}

std::shared_ptr<ISource> SourceFactory::open(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ReportError(kErrorIo, "Open file(%s) failed - %d.", path.c_str(), static_cast<int>(GetLastError()));
    return nullptr;
  }
  return std::make_shared<SystemFile>(handle);
}

}  // namespace ntfsparsercore::io
