#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore::io {

// A Win32 file or device opened for overlapped reading. Each read is tried with a time-out
// that doubles from the first to the largest (40 ms to 20480 ms: at most ten attempts), so
// a device that stalls cannot hang the caller for ever; a short count is returned as it is.
// Two threads may read at once (the block walk reads ahead in the background): each request
// has its own request block and its thread's own event, and CancelIo cancels only the
// calling thread's requests.
class SystemFile : public ISource {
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

  // Attempts made by the last read, for tests of the retry loop.
  unsigned LastAttempts() const { return lastAttempts_.load(); }

 private:
  std::uint32_t Attempt(void* buffer, DWORD length, std::uint64_t offset, DWORD timeoutMs);

  HANDLE handle_;
  std::uint32_t firstTimeoutMs_;
  std::uint32_t largestTimeoutMs_;
  std::atomic<unsigned> lastAttempts_{0};
};

}  // namespace ntfsparsercore::io
