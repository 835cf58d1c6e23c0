#include "ntfsparsercore/win32/SystemFile.h"

#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"

namespace ntfsparsercore::io {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::align_val_t kPage{4096};
// Landing memory is allocated in steps of this, and a spare larger than the most is freed.
constexpr std::size_t kLandingStep = 64 * 1024;
constexpr std::size_t kMostLandingKept = 4 * 1024 * 1024;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};

// What is left of a wait until `deadline`, in whole milliseconds rounded up.
DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

}  // namespace

struct SystemFile::Landing {
  std::uint8_t* bytes = nullptr;  // page aligned, for devices that read whole sectors only
  std::size_t size = 0;
};

void SystemFile::LandingDelete::operator()(Landing* landing) const {
  if (landing != nullptr) {
    ::operator delete[](landing->bytes, kPage);
    delete landing;
  }
}

// One request: its block, its event and its outcome. While it runs, the system owns the
// block and the memory it reads into, so it is left only once it has completed, or been
// cancelled and come back; one that does not come back within the grace is given up, and
// then its block and event are never freed.
class SystemFile::Request : public PendingRead {
 public:
  explicit Request(SystemFile& file) : file_(file), block_(new (std::nothrow) OVERLAPPED{}) {
    if (block_) {
      block_->hEvent = file.TakeEvent();
    }
  }
  ~Request() override {
    if (running_) {
      Cancel();
      Settle(Clock::now() + file_.CancelGrace());
    }
    if (givenUp_) {
      // The system may still signal the event and write the block.
      (void)block_.release();
      return;
    }
    if (block_) {
      file_.GiveEvent(block_->hEvent);
    }
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  bool Usable() const { return block_ && block_->hEvent != nullptr; }

  void StartRead(void* buffer, DWORD length, std::uint64_t offset) {
    block_->Offset = static_cast<DWORD>(offset);
    block_->OffsetHigh = static_cast<DWORD>(offset >> 32);
    ++file_.requests_;
    file_.bytesAsked_ += length;
    Begin(ReadFile(file_.handle_, buffer, length, nullptr, block_.get()));
  }

  void StartControl(DWORD code, void* out, DWORD outSize) {
    Begin(DeviceIoControl(file_.handle_, code, nullptr, 0, out, outSize, nullptr, block_.get()));
  }

  // The bytes delivered within `timeoutMs`; a request still running then is cancelled and
  // given the grace. A request already over is not waited for: a wait is a system call (under
  // Wine a round trip to its server), and requests ahead are mostly over when taken.
  std::uint32_t Wait(DWORD timeoutMs) {
    if (running_ && (HasOverlappedIoCompleted(block_.get()) || WaitForSingleObject(block_->hEvent, timeoutMs) == WAIT_OBJECT_0)) {
      Finish();
    }
    if (running_) {
      Cancel();
      Settle(Clock::now() + file_.CancelGrace());
    }
    return result_;
  }

  std::uint64_t Complete() override { return Wait(file_.largestTimeoutMs_); }

  void Cancel() override {
    if (running_ && !cancelled_) {
      cancelled_ = true;
      file_.CancelRequest(block_.get());
    }
  }

  std::uint64_t Settle(Deadline deadline) override {
    if (!running_) {
      return result_;
    }
    if (HasOverlappedIoCompleted(block_.get()) ||
        WaitForSingleObject(block_->hEvent, MillisecondsUntil(deadline)) == WAIT_OBJECT_0) {
      Finish();
    } else {
      running_ = false;
      givenUp_ = true;
      error_ = WAIT_TIMEOUT;
      ++file_.givenUp_;
    }
    return result_;
  }

  bool GivenUp() const override { return givenUp_; }
  // The system's error code for the request; 0 when it succeeded.
  DWORD Error() const { return error_; }

 private:
  void Begin(BOOL completed) {
    if (completed) {
      Finish();
      return;
    }
    // Refused at once (past the end of a file, a bad offset): no request is in flight and its
    // event will never be signalled, so there is nothing to wait for.
    const DWORD error = GetLastError();
    running_ = error == ERROR_IO_PENDING;
    error_ = running_ ? 0 : error;
  }

  // The request is over: what it delivered counts, also when it completed just as it was
  // cancelled; a request that the cancel stopped delivered nothing.
  void Finish() {
    running_ = false;
    DWORD transferred = 0;
    if (GetOverlappedResult(file_.handle_, block_.get(), &transferred, FALSE)) {
      result_ = transferred;
      error_ = 0;
    } else {
      result_ = 0;
      error_ = GetLastError();
    }
  }

  SystemFile& file_;
  std::unique_ptr<OVERLAPPED> block_;
  bool running_ = false;
  bool cancelled_ = false;
  bool givenUp_ = false;
  std::uint32_t result_ = 0;
  DWORD error_ = 0;
};

SystemFile::SystemFile(HANDLE handle, std::uint32_t firstTimeoutMs, std::uint32_t largestTimeoutMs,
                       std::uint32_t cancelGraceMs)
    : handle_(handle),
      firstTimeoutMs_(firstTimeoutMs),
      largestTimeoutMs_(largestTimeoutMs),
      cancelGraceMs_(cancelGraceMs) {}

SystemFile::~SystemFile() {
  HandleCloser{}(spareEvent_.exchange(nullptr));
  LandingDelete{}(spareLanding_.exchange(nullptr));
  HandleCloser{}(handle_);
}

void SystemFile::CancelRequest(OVERLAPPED* block) { CancelIoEx(handle_, block); }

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

SystemFile::LandingPtr SystemFile::TakeLanding(std::size_t size) {
  LandingPtr landing(spareLanding_.exchange(nullptr));
  if (landing && landing->size >= size) {
    return landing;
  }
  landing.reset(new (std::nothrow) Landing);
  if (!landing) {
    return nullptr;
  }
  landing->size = (size + kLandingStep - 1) / kLandingStep * kLandingStep;
  landing->bytes = static_cast<std::uint8_t*>(::operator new[](landing->size, kPage, std::nothrow));
  return landing->bytes != nullptr ? std::move(landing) : nullptr;
}

void SystemFile::GiveLanding(LandingPtr landing) {
  Landing* none = nullptr;
  if (landing && landing->size <= kMostLandingKept && spareLanding_.compare_exchange_strong(none, landing.get())) {
    (void)landing.release();
  }
}

DWORD SystemFile::Control(DWORD code, void* out, DWORD outSize, DWORD* returned) {
  *returned = 0;
  Request request(*this);
  LandingPtr landing = outSize != 0 ? TakeLanding(outSize) : nullptr;
  if (!request.Usable() || (outSize != 0 && !landing)) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  request.StartControl(code, landing ? landing->bytes : nullptr, outSize);
  const std::uint32_t got = request.Wait(largestTimeoutMs_);
  if (request.GivenUp()) {
    (void)landing.release();
    return request.Error();
  }
  if (request.Error() == 0 && landing) {
    *returned = std::min<DWORD>(got, outSize);
    std::memcpy(out, landing->bytes, *returned);
  }
  GiveLanding(std::move(landing));
  return request.Error();
}

void SystemFile::AllowExtendedReads() {
  DWORD returned = 0;
  extendedReadsAnswer_ = Control(FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, &returned);
}

std::unique_ptr<PendingRead> SystemFile::StartRead(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr || length > std::numeric_limits<DWORD>::max() - 1) {
    return nullptr;
  }
  auto request = std::make_unique<Request>(*this);
  if (!request->Usable()) {
    return nullptr;
  }
  request->StartRead(buffer, static_cast<DWORD>(length), offset);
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
  const DWORD asked = length > std::numeric_limits<DWORD>::max() - 1 ? std::numeric_limits<DWORD>::max() - 1
                                                                      : static_cast<DWORD>(length);
  LandingPtr landing = TakeLanding(asked);
  if (!landing) {
    return 0;
  }
  std::uint32_t result = 0;
  for (std::uint64_t timeout = firstTimeoutMs_; timeout <= largestTimeoutMs_; timeout *= 2) {
    lastAttempts_ = ++attempts;
    Request attempt(*this);
    if (!attempt.Usable()) {
      break;
    }
    attempt.StartRead(landing->bytes, asked, offset);
    result = attempt.Wait(static_cast<DWORD>(timeout));
    if (attempt.GivenUp()) {
      // The system may still write the landing memory; a device that keeps a request after
      // its cancel would only keep the next attempt's too.
      (void)landing.release();
      return 0;
    }
    if (result == length || timeout == 0) {
      break;
    }
  }
  std::memcpy(buffer, landing->bytes, result);
  GiveLanding(std::move(landing));
  return result;
}

std::uint64_t SystemFile::size() {
  LARGE_INTEGER fileSize{};
  if (GetFileSizeEx(handle_, &fileSize)) {
    return static_cast<std::uint64_t>(fileSize.QuadPart);
  }
  PARTITION_INFORMATION_EX partition{};
  DWORD returned = 0;
  if (Control(IOCTL_DISK_GET_PARTITION_INFO_EX, &partition, sizeof partition, &returned) == 0 &&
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
  auto file = std::make_shared<SystemFile>(handle);
  file->AllowExtendedReads();
  return file;
}

}  // namespace ntfsparsercore::io
