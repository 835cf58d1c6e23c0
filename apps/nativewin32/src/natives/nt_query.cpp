#include "natives/nt_query.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/array_bounds.h"
#include "jni/jni_arrays.h"
#include "jni/status_codes.h"
#include "natives/win32_results.h"

namespace nativewin32 {
namespace {

using QueryFile = NTSTATUS(NTAPI*)(HANDLE file, IO_STATUS_BLOCK* ioStatus, void* buffer,
                                   ULONG length, ULONG infoClass);
using QueryDirectory = NTSTATUS(NTAPI*)(HANDLE file, HANDLE event, void* apcRoutine,
                                        void* apcContext, IO_STATUS_BLOCK* ioStatus, void* buffer,
                                        ULONG length, ULONG infoClass, BOOLEAN returnSingleEntry,
                                        UNICODE_STRING* fileName, BOOLEAN restartScan);

constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002UL);  // STATUS_NOT_IMPLEMENTED
// How often the status block of a request is looked at when no event tells its end.
constexpr DWORD kLookEveryMs = 10;

// The memory that the system writes during one query: the status block and the area, in a
// block of the native's own rather than in its stack frame and in the Java array, so that a
// request the system does not end in time can be left to the system for good.
class QueryRequest {
 public:
  // Null when the memory or the event cannot be had.
  static std::unique_ptr<QueryRequest> create(jint length, bool withEvent) {
    std::unique_ptr<QueryRequest> request(new (std::nothrow) QueryRequest);
    if (!request) return nullptr;
    request->area_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)]);
    if (!request->area_) return nullptr;
    if (withEvent) {
      // Auto-reset: a wake-up that finds the status block still unwritten is used up, and
      // the next wait waits again.
      request->event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (request->event_ == nullptr) return nullptr;
    }
    return request;
  }

  ~QueryRequest() { closeEvent(); }
  QueryRequest(const QueryRequest&) = delete;
  QueryRequest& operator=(const QueryRequest&) = delete;

  IO_STATUS_BLOCK* ioStatus() { return &ioStatus_; }
  std::uint8_t* area() { return area_.get(); }
  HANDLE event() const { return event_; }

  // Makes the request anew, for a system that refused the event: written with the call.
  void withoutEvent() {
    eventGiven_ = false;
    ioStatus_.Status = STATUS_PENDING;
  }

  // The system writes the final status last, and never STATUS_PENDING.
  bool written() {
    return std::atomic_ref<NTSTATUS>(ioStatus_.Status).load(std::memory_order_acquire) !=
           STATUS_PENDING;
  }
  NTSTATUS status() const { return ioStatus_.Status; }
  jint information() const { return static_cast<jint>(ioStatus_.Information); }

  // Waits until the system has written the status block, or until `deadline` (a
  // GetTickCount64 value); false when the block is still unwritten, at once when the wait
  // itself fails. The event wakes the wait where the system was given it; otherwise, and
  // after a failed wait, the block is looked at every few milliseconds.
  bool awaitUntil(ULONGLONG deadline) {
    while (!written()) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      const auto remaining = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
      if (eventGiven_ && !waitFailed_) {
        if (WaitForSingleObject(event_, remaining) == WAIT_FAILED) {
          waitFailed_ = true;
          return written();
        }
      } else {
        Sleep(std::min(remaining, kLookEveryMs));
      }
    }
    return true;
  }

  // Leaves the block to the system, which may still write it: it is never freed.
  static void abandon(std::unique_ptr<QueryRequest> request) {
    // The system holds the event by a reference of its own; the handle can go.
    request->closeEvent();
    request.release();
  }

 private:
  QueryRequest() { ioStatus_.Status = STATUS_PENDING; }

  void closeEvent() {
    // After a failed wait the handle may no longer be this request's event.
    if (event_ != nullptr && !waitFailed_) CloseHandle(event_);
    event_ = nullptr;
  }

  IO_STATUS_BLOCK ioStatus_{};
  std::unique_ptr<std::uint8_t[]> area_;
  HANDLE event_ = nullptr;
  bool eventGiven_ = true;
  bool waitFailed_ = false;
};

// Makes the system call. Only NtQueryDirectoryFile can answer STATUS_PENDING: the other two
// are synchronous calls that wait inside the system for a request on a handle opened for
// asynchronous I/O, and take no event.
NTSTATUS call(NtQuery query, jlong function, HANDLE file, jint infoClass, QueryRequest& request,
              jint length) {
  const auto size = static_cast<ULONG>(length);
  const auto infoClassValue = static_cast<ULONG>(infoClass);
  if (query != NtQuery::Directory) {
    return reinterpret_cast<QueryFile>(JlongToPointer(function))(
        file, request.ioStatus(), request.area(), size, infoClassValue);
  }
  const auto queryDirectory = reinterpret_cast<QueryDirectory>(JlongToPointer(function));
  const NTSTATUS status =
      queryDirectory(file, request.event(), nullptr, nullptr, request.ioStatus(), request.area(),
                     size, infoClassValue, FALSE, nullptr, FALSE);
  if (status != kNotImplemented) return status;
  // Wine refuses every event on this call, and answers at once without one.
  request.withoutEvent();
  return queryDirectory(file, nullptr, nullptr, nullptr, request.ioStatus(), request.area(), size,
                        infoClassValue, FALSE, nullptr, FALSE);
}

// The result of a request that the system answered with `answer`: its final status once the
// system has written it. A request still pending when waiting was given up, or whose wait
// failed, is cancelled and waited for again; one that has still not ended when the whole
// time is up is left to the system (`abandoned`), and the query fails with STATUS_IO_TIMEOUT.
NTSTATUS settle(NTSTATUS answer, ULONGLONG callStart, HANDLE file, QueryRequest& request,
                const PendingLimits& limits, bool& abandoned) {
  if (answer != STATUS_PENDING) return answer;
  const ULONGLONG deadline = callStart + limits.wholeCall;
  if (request.awaitUntil(deadline - std::min(limits.cancelGrace, limits.wholeCall))) {
    return request.status();
  }
  // Names the request by its status block (an OVERLAPPED begins with one). Fails when the
  // request has just ended, or when nothing can cancel it: either way only its end, not this
  // answer, says when the memory is free.
  CancelIoEx(file, reinterpret_cast<OVERLAPPED*>(request.ioStatus()));
  if (request.awaitUntil(deadline)) return request.status();
  abandoned = true;
  return nt_status::kIoTimeout;
}

}  // namespace

jint ntQuery(JNIEnv* env, NtQuery query, jlong function, jlong handle, jint infoClass,
             jbyteArray buffer, jint offset, jint length, jintArray informationOut,
             const PendingLimits& limits) {
  if (function == 0 || !isSingleElement(env, informationOut)) return nt_status::kInvalidParameter;
  if (!isRangeWithin(lengthOf(env, buffer), offset, length)) return nt_status::kInvalidParameter;
  std::unique_ptr<QueryRequest> request = QueryRequest::create(length, query == NtQuery::Directory);
  if (!request) return nt_status::kNoMemory;
  {
    // The area starts as the array holds it, so that what the system leaves alone stays so.
    // The array is pinned for this copy only: the system writes the request's own area, and
    // a pin held through a wait of up to minutes would hold up the VM's garbage collection.
    PinnedArray pinned(env, buffer);
    if (pinned.failed()) return nt_status::kNoMemory;
    if (length > 0) std::memcpy(request->area(), pinned.at(offset), static_cast<std::size_t>(length));
  }
  const HANDLE file = toHandle(handle);
  const ULONGLONG callStart = GetTickCount64();
  bool abandoned = false;
  const NTSTATUS status = settle(call(query, function, file, infoClass, *request, length),
                                 callStart, file, *request, limits, abandoned);
  jint information = 0;
  if (abandoned) {
    QueryRequest::abandon(std::move(request));
  } else {
    // Copied back without a pin, which cannot fail for a range checked above: a query the
    // system has made is never reported lost for want of memory.
    if (length > 0) {
      env->SetByteArrayRegion(buffer, offset, length, reinterpret_cast<const jbyte*>(request->area()));
    }
    information = request->information();
  }
  writeInt(env, informationOut, information);
  return static_cast<jint>(status);
}

}  // namespace nativewin32
