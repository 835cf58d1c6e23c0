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

}  // namespace

// One request: its block, its event and its outcome. While it runs, the system owns the
// block and the caller's buffer, so it is never left before it has completed or been
// cancelled and waited for.
class SystemFile::Request : public PendingRead {
 public:
  explicit Request(SystemFile& file) : file_(file) { block_.hEvent = file.TakeEvent(); }
  bool HasEvent() const { return block_.hEvent != nullptr; }
  ~Request() override {
    if (running_) {
      Cancel();
    }
    file_.GiveEvent(block_.hEvent);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  void Start(void* buffer, DWORD length, std::uint64_t offset) {
    if (block_.hEvent == nullptr) {
      return;
    }
    block_.Offset = static_cast<DWORD>(offset);
    block_.OffsetHigh = static_cast<DWORD>(offset >> 32);
    ++file_.requests_;
    file_.bytesAsked_ += length;
    if (ReadFile(file_.handle_, buffer, length, nullptr, &block_)) {
      // Completed at once: the result is already in the request block.
      DWORD transferred = 0;
      result_ = GetOverlappedResult(file_.handle_, &block_, &transferred, FALSE) ? transferred : 0;
      return;
    }
    // Refused at once (past the end of a file, a bad offset): no request is in flight and its
    // event will never be signalled, so there is nothing to wait for.
    running_ = GetLastError() == ERROR_IO_PENDING;
  }

  // The bytes delivered within `timeoutMs`; a request still running then is cancelled, and
  // whatever it read counts as not read.
  std::uint32_t Wait(DWORD timeoutMs) {
    if (!running_) {
      return result_;
    }
    if (WaitForSingleObject(block_.hEvent, timeoutMs) != WAIT_OBJECT_0) {
      Cancel();
      return result_;
    }
    running_ = false;
    DWORD transferred = 0;
    result_ = GetOverlappedResult(file_.handle_, &block_, &transferred, FALSE) ? transferred : 0;
    return result_;
  }

  std::uint64_t Complete() override { return Wait(file_.largestTimeoutMs_); }

 private:
  void Cancel() {
    CancelIoEx(file_.handle_, &block_);
    DWORD transferred = 0;
    GetOverlappedResult(file_.handle_, &block_, &transferred, TRUE);
    running_ = false;
    result_ = 0;
  }

  SystemFile& file_;
  OVERLAPPED block_{};
  bool running_ = false;
  std::uint32_t result_ = 0;
};

SystemFile::SystemFile(HANDLE handle, std::uint32_t firstTimeoutMs, std::uint32_t largestTimeoutMs)
    : handle_(handle), firstTimeoutMs_(firstTimeoutMs), largestTimeoutMs_(largestTimeoutMs) {}

SystemFile::~SystemFile() {
  HandleCloser{}(spareEvent_.exchange(nullptr));
  HandleCloser{}(handle_);
}

HANDLE SystemFile::TakeEvent() {
  if (HANDLE event = spareEvent_.exchange(nullptr)) {
    return event;
  }
  // Manual reset: ReadFile resets the event when it starts a request.
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void SystemFile::GiveEvent(HANDLE event) {
  HANDLE none = nullptr;
  if (event != nullptr && !spareEvent_.compare_exchange_strong(none, event)) {
    CloseHandle(event);
  }
}

std::uint32_t SystemFile::Attempt(void* buffer, DWORD length, std::uint64_t offset, DWORD timeoutMs) {
  Request request(*this);
  request.Start(buffer, length, offset);
  return request.Wait(timeoutMs);
}

std::unique_ptr<PendingRead> SystemFile::StartRead(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr || length > std::numeric_limits<DWORD>::max() - 1) {
    return nullptr;
  }
  auto request = std::make_unique<Request>(*this);
  if (!request->HasEvent()) {
    return nullptr;
  }
  request->Start(buffer, static_cast<DWORD>(length), offset);
  return request;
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
