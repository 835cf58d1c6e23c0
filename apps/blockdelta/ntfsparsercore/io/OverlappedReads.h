#pragma once

#include <cstdint>
#include <memory>

namespace ntfsparsercore::io {

// A read handed to the system that completes later. It belongs to the thread that started
// it: nothing runs anywhere else on its behalf. Destroying a read that was not completed
// cancels it and waits until the system has let go of its buffer.
class PendingRead {
 public:
  virtual ~PendingRead() = default;
  // Waits for the read (bounded by the source's own time-out) and returns the bytes it
  // delivered; fewer than asked means the rest could not be read. Called at most once.
  virtual std::uint64_t Complete() = 0;
};

// What a source offers when it can take several reads at once and let the caller go on
// while they run: a device opened for overlapped reading. A source that offers it is
// still an ISource; this is the second way in.
class OverlappedReads {
 public:
  // Starts reading `length` bytes at `offset` into `buffer`, which must stay valid until
  // the read is completed or destroyed. A request the system refuses at once completes with
  // 0 bytes; nothing comes back only when no request could be made at all (the caller then
  // reads in turn). One attempt only: no retries.
  virtual std::unique_ptr<PendingRead> StartRead(void* buffer, std::uint64_t length, std::uint64_t offset) = 0;

 protected:
  ~OverlappedReads() = default;
};

}  // namespace ntfsparsercore::io
