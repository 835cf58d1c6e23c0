#include "ntfsparsercore/win32/SystemFile.h"

#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"

namespace ntfsparsercore::io {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::align_val_t kPage{4096};
// Landing memory is allocated in steps of this.
constexpr std::size_t kLandingStep = 64 * 1024;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};

// What the attempts of a read wait at most in all: every time-out of the schedule.
std::chrono::milliseconds ScheduleLength(std::uint64_t firstMs, std::uint64_t largestMs) {
  std::uint64_t total = firstMs;
  for (std::uint64_t timeout = firstMs; timeout != 0 && timeout * 2 <= largestMs; timeout *= 2) total += timeout * 2;
  return std::chrono::milliseconds(total);
}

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
// cancelled and come back; one that does not come back by its bound is given up, and then
// its block and event are never freed.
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
    Begin(file_.SendRead(buffer, length, block_.get()));
  }

  void StartControl(DWORD code, void* out, DWORD outSize) {
    Begin(file_.SendControl(code, out, outSize, block_.get()));
  }

  // The bytes delivered by `timeout`. A request still running then is cancelled and waited
  // for until `bound`, and no longer: a device that keeps a cancelled request is still
  // serving it, and one that takes it back gives it back well before. A request already
  // over is not waited for: a wait is a system call (under Wine a round trip to its server),
  // and requests ahead are mostly over when taken.
  std::uint32_t Wait(Clock::time_point timeout, Clock::time_point bound) {
    if (running_ && Over(timeout)) {
      Finish();
    }
    if (running_) {
      Cancel();
      Settle(bound);
      if (givenUp_) {
        // Kept past its bound: the device would keep the next requests too. One given up by
        // a caller that is ending, after a grace alone, says less: a busy disk may be late.
        file_.keepsRequests_ = true;
      }
    }
    return result_;
  }

  // One attempt of the largest time-out; cancelled then, it is given the grace.
  std::uint32_t WaitLargest() {
    const auto timeout = Clock::now() + std::chrono::milliseconds(file_.largestTimeoutMs_);
    return Wait(timeout, timeout + file_.CancelGrace());
  }

  std::uint64_t Complete() override { return WaitLargest(); }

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
    if (Over(deadline)) {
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

  // True once the request is over, waiting until `deadline` at the latest. The status in the
  // request block decides, not the event alone: the event is handed from one request to the
  // next, and a completion of an earlier request could still set it. The system writes the
  // status before it sets the event, so a signal without a status is reset and waited out.
  bool Over(Clock::time_point deadline) {
    for (;;) {
      if (HasOverlappedIoCompleted(block_.get())) {
        return true;
      }
      if (WaitForSingleObject(block_->hEvent, MillisecondsUntil(deadline)) != WAIT_OBJECT_0) {
        return HasOverlappedIoCompleted(block_.get());
      }
      if (!HasOverlappedIoCompleted(block_.get())) {
        ResetEvent(block_->hEvent);
      }
    }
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

BOOL SystemFile::SendRead(void* buffer, DWORD length, OVERLAPPED* block) {
  return ReadFile(handle_, buffer, length, nullptr, block);
}

BOOL SystemFile::SendControl(DWORD code, void* out, DWORD outSize, OVERLAPPED* block) {
  return DeviceIoControl(handle_, code, nullptr, 0, out, outSize, nullptr, block);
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
  if (landing && spareLanding_.compare_exchange_strong(none, landing.get())) {
    (void)landing.release();
  }
}

std::size_t SystemFile::LandingBytes() const {
  const Landing* spare = spareLanding_.load();
  return spare != nullptr ? spare->size : 0;
}

DWORD SystemFile::Control(DWORD code, void* out, DWORD outSize, DWORD* returned) {
  *returned = 0;
  if (KeepsRequests()) {
    // As the request given up before it.
    return WAIT_TIMEOUT;
  }
  Request request(*this);
  LandingPtr landing = outSize != 0 ? TakeLanding(outSize) : nullptr;
  if (!request.Usable() || (outSize != 0 && !landing)) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  request.StartControl(code, landing ? landing->bytes : nullptr, outSize);
  const std::uint32_t got = request.WaitLargest();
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
  if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr || length > std::numeric_limits<DWORD>::max() - 1 ||
      KeepsRequests()) {
    return nullptr;
  }
  auto request = std::make_unique<Request>(*this);
  if (!request->Usable()) {
    return nullptr;
  }
  request->StartRead(buffer, static_cast<DWORD>(length), offset);
  return request;
}

std::optional<std::uint32_t> SystemFile::ReadOnSchedule(Landing& landing, DWORD length, std::uint64_t offset,
                                                        Clock::time_point deadline, unsigned& attempts) {
  // An attempt is cancelled a grace before the read's deadline at the latest, so that a
  // device that takes the request back has it back within the bound; one that keeps it is
  // waited for up to the deadline. The grace comes out of the last attempt, which keeps at
  // least half of its time-out however long a grace a caller sets.
  const auto lastCancel =
      deadline - std::chrono::milliseconds(std::min<std::uint64_t>(cancelGraceMs_, largestTimeoutMs_ / 2));
  std::uint32_t result = 0;
  for (std::uint64_t timeout = firstTimeoutMs_; timeout <= largestTimeoutMs_; timeout *= 2) {
    const auto now = Clock::now();
    if (now >= lastCancel) {
      break;
    }
    ++attempts;
    Request attempt(*this);
    if (!attempt.Usable()) {
      break;
    }
    attempt.StartRead(landing.bytes, length, offset);
    result = attempt.Wait(std::min(lastCancel, now + std::chrono::milliseconds(timeout)), deadline);
    if (attempt.GivenUp()) {
      // The system may still write the landing memory.
      return std::nullopt;
    }
    if (result == length || timeout == 0) {
      break;
    }
  }
  return result;
}

std::uint64_t SystemFile::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  lastAttempts_ = 0;
  if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) {
    ReportError(kErrorNotAsked, "Invalid handle");
    return 0;
  }
  // Nothing lies past the last byte offset a 64-bit position can name.
  length = std::min(length, std::numeric_limits<std::uint64_t>::max() - offset);
  if (length == 0 || buffer == nullptr || KeepsRequests()) {
    return 0;
  }
  // One bound for the whole read, however many requests it takes: a caller sizes its own
  // wait on it. A request that starts once too little of it is left for an attempt starts
  // none, and the read returns what it has.
  const auto deadline = Clock::now() + ScheduleLength(firstTimeoutMs_, largestTimeoutMs_);
  LandingPtr landing = TakeLanding(static_cast<std::size_t>(std::min<std::uint64_t>(length, kLargestReadRequest)));
  if (!landing) {
    return 0;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  unsigned attempts = 0;
  std::uint64_t done = 0;
  while (done < length) {
    const auto asked = static_cast<DWORD>(std::min<std::uint64_t>(length - done, kLargestReadRequest));
    const std::optional<std::uint32_t> got = ReadOnSchedule(*landing, asked, offset + done, deadline, attempts);
    lastAttempts_ = attempts;
    if (!got) {
      (void)landing.release();
      return done;
    }
    std::memcpy(out + done, landing->bytes, *got);
    done += *got;
    if (*got < asked) {
      break;
    }
  }
  GiveLanding(std::move(landing));
  return done;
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
