#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace ntfsparsercore::io {

// A read handed to the system that completes later. It belongs to the thread that started
// it: nothing runs anywhere else on its behalf.
//
// A device may not give a request back even after it was cancelled (a disk driver often
// cannot take back a request that is already at the disk): such a request is still being
// served, and is waited for up to its bound, the longest its source waits for one request.
// Only a caller that is ending (a handle freed, the library unloaded, a walk that is over)
// waits a short grace instead. A read not back by then is given up: the system may still
// write into its buffer, so its owner must never free nor reuse that buffer again.
// Destroying a read still under way cancels it and gives it a grace of its own; an owner
// that cancels several calls Cancel on each, then Settle on each with one deadline.
class PendingRead {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  virtual ~PendingRead() = default;
  // Waits for the read up to its bound (the source's own time-out; a read still running then
  // is cancelled and given the grace), also after Cancel, and returns the bytes it delivered,
  // those of a read that completed just as it was cancelled included; fewer than asked means
  // the rest could not be read. Called at most once.
  virtual std::uint64_t Complete() = 0;
  // Asks the system to stop the read, and returns at once.
  virtual void Cancel() = 0;
  // After Cancel: waits until `deadline` at the latest for the read to come back, and
  // returns the bytes it delivered.
  virtual std::uint64_t Settle(Deadline deadline) = 0;
  // True once the read was given up: its buffer belongs to the system for ever.
  virtual bool GivenUp() const = 0;
};

// What a source offers when it can take several reads at once and let the caller go on
// while they run: a device opened for overlapped reading. A source that offers it is
// still an ISource; this is the second way in.
class OverlappedReads {
 public:
  // Starts reading `length` bytes at `offset` into `buffer`, which must stay valid until
  // the read is completed, settled or destroyed (for ever, once it was given up). A request
  // the system refuses at once completes with 0 bytes; nothing comes back only when no
  // request could be made at all, or the source makes none any more (a device that kept a
  // request past its bound): the caller then reads in turn. One attempt only: no retries.
  virtual std::unique_ptr<PendingRead> StartRead(void* buffer, std::uint64_t length, std::uint64_t offset) = 0;
  // How long a read cancelled by a caller that is ending is waited for before it is given up.
  virtual std::chrono::milliseconds CancelGrace() const = 0;

 protected:
  ~OverlappedReads() = default;
};

}  // namespace ntfsparsercore::io
