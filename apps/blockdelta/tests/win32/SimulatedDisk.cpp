/*
 * Plays the driver's side of overlapped requests. A read or control request has its answer and
 * final status worked out when it is made; Make then either ends it on the spot or queues it in
 * underWay_, from where the answering thread ends it when due or a cancel ends it early. One mutex
 * guards the queue and the counters, and End runs with it held, so a request is ended at most
 * once.
 */
#include "SimulatedDisk.h"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace blockdelta::testing {
namespace {

// How the system ends a request, as GetOverlappedResult reads it from the request block.
constexpr LONG kSuccess = 0;
// While Internal holds this value, HasOverlappedIoCompleted takes the request as unfinished.
constexpr LONG kPending = 0x103;
constexpr LONG kEndOfFile = static_cast<LONG>(0xC0000011);
constexpr LONG kInvalidDeviceRequest = static_cast<LONG>(0xC0000010);
constexpr LONG kCancelled = static_cast<LONG>(0xC0000120);

// Used only for a request that fails at once: its caller reads a Win32 code from GetLastError,
// while the request block keeps the status itself.
DWORD ErrorOf(LONG status) {
  switch (status) {
    case kEndOfFile:
      return ERROR_HANDLE_EOF;
    case kInvalidDeviceRequest:
      return ERROR_INVALID_FUNCTION;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace

// The thread starts in the last initialiser and uses the mutex, the condition and the queue
// straight away, so answers_ must stay the last member declared.
SimulatedDisk::SimulatedDisk(std::vector<std::uint8_t> bytes, std::uint32_t firstTimeoutMs,
                             std::uint32_t largestTimeoutMs, std::uint32_t cancelGraceMs)
    // Any handle stands for the disk's: no request reaches it.
    : SystemFile(CreateEventA(nullptr, TRUE, FALSE, nullptr), firstTimeoutMs, largestTimeoutMs, cancelGraceMs),
      bytes_(std::move(bytes)),
      answers_([this] { AnswerWhenDue(); }) {}

SimulatedDisk::~SimulatedDisk() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the thread cannot miss it between testing it and starting to wait.
    // Requests still under way are dropped unanswered.
    ending_ = true;
  }
  changed_.notify_all();
  answers_.join();
}

std::uint64_t SimulatedDisk::Asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::uint64_t SimulatedDisk::Cancels() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

BOOL SimulatedDisk::SendRead(void* buffer, DWORD length, OVERLAPPED* block) {
  const std::uint64_t offset = block->Offset | static_cast<std::uint64_t>(block->OffsetHigh) << 32;
  std::vector<std::uint8_t> answer;
  if (offset < bytes_.size()) {
    // A read across the end is cut short: with 10000 bytes, 4096 asked at 8192 give 1808. One that
    // starts at or past the end delivers nothing and ends as end of file.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - offset));
    answer.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(offset + n));
  }
  const LONG status = answer.empty() ? kEndOfFile : kSuccess;
  return Make(block, buffer, std::move(answer), status);
}

BOOL SimulatedDisk::SendControl(DWORD code, void* out, DWORD outSize, OVERLAPPED* block) {
  if (code != IOCTL_DISK_GET_PARTITION_INFO_EX || outSize < sizeof(PARTITION_INFORMATION_EX)) {
    return Make(block, out, {}, kInvalidDeviceRequest);
  }
  PARTITION_INFORMATION_EX partition{};
  partition.PartitionLength.QuadPart = static_cast<LONGLONG>(bytes_.size());
  const auto* first = reinterpret_cast<const std::uint8_t*>(&partition);
  return Make(block, out, std::vector<std::uint8_t>(first, first + sizeof partition), kSuccess);
}

BOOL SimulatedDisk::Make(OVERLAPPED* block, void* out, std::vector<std::uint8_t> answer, LONG status) {
  std::unique_lock lock(mutex_);
  const std::uint64_t number = ++asked_;
  // A due time of max means never; it stays so from request stallFrom on. With stallFrom 3,
  // requests 1 and 2 are answered and 3 is not.
  Request request{block, std::move(answer), status, out, Clock::time_point::max()};
  if (number < stallFrom && answerAfter.count() == 0) {
    End(request, status, true);
    if (status == kSuccess) {
      return TRUE;
    }
    SetLastError(ErrorOf(status));
    return FALSE;
  }
  if (number < stallFrom) {
    request.due = Clock::now() + answerAfter;
  }
  block->InternalHigh = 0;
  // Marked pending before the lock is released: later, this could overwrite the final status the
  // answering thread had already written.
  block->Internal = kPending;
  underWay_.push_back(std::move(request));
  lock.unlock();
  changed_.notify_all();
  // Set after the notify, so no call in between can change the error the caller reads.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// An undelivered request leaves the buffer untouched and counts 0 bytes. The status passes through
// ULONG so that 0xC0000120 is not sign-extended in a 64-bit Internal. The event comes last: a
// waiter it wakes finds the result complete.
void SimulatedDisk::End(const Request& request, LONG status, bool delivered) {
  if (delivered && !request.answer.empty()) {
    std::memcpy(request.out, request.answer.data(), request.answer.size());
  }
  request.block->InternalHigh = delivered ? request.answer.size() : 0;
  // The status last, as the system writes it: a reader that sees it sees the count too.
  std::atomic_ref<ULONG_PTR>(request.block->Internal).store(static_cast<ULONG_PTR>(static_cast<ULONG>(status)),
                                                            std::memory_order_release);
  SetEvent(request.block->hEvent);
}

void SimulatedDisk::CancelRequest(OVERLAPPED* block) {
  std::lock_guard lock(mutex_);
  if (++cancels_ >= keepCancelsFrom) {
    return;
  }
  // Finds nothing when the request was answered before its cancel got the lock; the cancel still
  // counts.
  const auto it = std::find_if(underWay_.begin(), underWay_.end(), [&](const Request& r) { return r.block == block; });
  if (it != underWay_.end()) {
    End(*it, kCancelled, false);
    underWay_.erase(it);
  }
}

void SimulatedDisk::AnswerWhenDue() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    // Looked up anew on each pass, since waiting releases the lock and requests added or cancelled
    // meanwhile can invalidate the iterator or bring an earlier due time.
    const auto next = std::min_element(underWay_.begin(), underWay_.end(),
                                       [](const Request& a, const Request& b) { return a.due < b.due; });
    if (next == underWay_.end() || next->due == Clock::time_point::max()) {
      changed_.wait(lock);
    } else if (Clock::now() < next->due) {
      changed_.wait_until(lock, next->due);
    } else {
      // A request kept after its cancel, even one given up, is still answered: the system
      // writes memory that was left to it.
      End(*next, next->status, true);
      underWay_.erase(next);
    }
  }
}

}  // namespace blockdelta::testing
