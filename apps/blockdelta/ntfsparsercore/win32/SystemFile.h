#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "ntfsparsercore/io/ISource.h"
#include "ntfsparsercore/io/OverlappedReads.h"

namespace ntfsparsercore::io {

// A Win32 file or device opened for overlapped reading. Each read is tried with a time-out
// that doubles from the first to the largest (40 ms to 20480 ms: at most ten attempts), so
// a device that stalls cannot hang the caller for ever; a short count is returned as it is.
// The block walk also starts reads that it completes later (StartRead), several at once,
// all on the caller's thread. Every request has a request block and an event of its own and
// is cancelled on its own, so cancelling one never touches another; a read still runs only
// while the call or the PendingRead that started it lives.
class SystemFile : public ISource, public OverlappedReads {
 public:
  static constexpr std::uint32_t kFirstTimeoutMs = 40;
  static constexpr std::uint32_t kLargestTimeoutMs = 20480;

  // Takes ownership of `handle`, which must be opened with FILE_FLAG_OVERLAPPED.
  explicit SystemFile(HANDLE handle, std::uint32_t firstTimeoutMs = kFirstTimeoutMs,
                      std::uint32_t largestTimeoutMs = kLargestTimeoutMs);
  ~SystemFile() override;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override;
  // One attempt, completed within the largest time-out or cancelled.
  std::unique_ptr<PendingRead> StartRead(void* buffer, std::uint64_t length, std::uint64_t offset) override;

  // Attempts made by the last read, for tests of the retry loop.
  unsigned LastAttempts() const { return lastAttempts_.load(); }
  // Requests handed to the system and the bytes they asked for, over the file's life.
  std::uint64_t Requests() const { return requests_.load(); }
  std::uint64_t BytesAsked() const { return bytesAsked_.load(); }

 private:
  class Request;

  std::uint32_t Attempt(void* buffer, DWORD length, std::uint64_t offset, DWORD timeoutMs);
  // An event for one request, and back again afterwards. One spare is kept: creating and
  // closing an event for every read costs two system calls, which dominated small reads.
  HANDLE TakeEvent();
  void GiveEvent(HANDLE event);

  HANDLE handle_;
  std::uint32_t firstTimeoutMs_;
  std::uint32_t largestTimeoutMs_;
  std::atomic<HANDLE> spareEvent_{nullptr};
  std::atomic<unsigned> lastAttempts_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> bytesAsked_{0};
};

}  // namespace ntfsparsercore::io
