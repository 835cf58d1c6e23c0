#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "ntfsparsercore/io/ISource.h"
#include "ntfsparsercore/io/OverlappedReads.h"

namespace ntfsparsercore::io {

// A Win32 file or device opened for overlapped reading. Each read is tried with a time-out
// that doubles from the first to the largest (40 ms to 20480 ms: at most ten attempts), all
// within one bound for the whole read, taken when it starts (40920 ms, the schedule's
// length), so a device that stalls cannot hang the caller for ever; a short count is
// returned as it is. An attempt that times out is cancelled. A disk driver often cannot take
// back a request it has already sent to the disk, so an attempt whose cancel is not honoured
// is the same request still under way: it is waited for up to the read's bound and its bytes
// count when they come; one that completed just as it was cancelled counts too. The last
// attempt is cancelled a grace before the bound, so that a request taken back is back by
// then. Only at the bound is a request given up: its request block, its event and the memory
// it reads into are left to the system for good, and the read tries no more. So that nothing
// of the caller's can be written after its read returned, read() and the control requests
// read into memory of the file's own (at most kLargestReadRequest bytes, kept for the next
// read) and copy from there; a longer read is made of several requests of that size, one
// after the other, all within the read's one bound: none starts once too little of it is
// left, and the read then returns the bytes it has.
// A device that kept a request past its bound keeps the next ones too (a driver that cannot
// take back what is at the disk, a disk that stopped answering): once a request of the file
// was given up at its bound (a read's attempt at the read's bound, a started read taken or a
// control request after the largest time-out and the grace), every later read, started read
// and control request is refused at once, without a request. A request given up by a caller
// that is ending, after the grace alone, does not count.
// The block walk also starts reads that it completes later (StartRead), several at once,
// all on the caller's thread. Every request has a request block and an event of its own and
// is cancelled on its own, so cancelling one never touches another.
class SystemFile : public ISource, public OverlappedReads {
 public:
  static constexpr std::uint32_t kFirstTimeoutMs = 40;
  static constexpr std::uint32_t kLargestTimeoutMs = 20480;
  // How long a request cancelled at its own end is waited for before it is given up; a
  // cancelled attempt of read() is waited for until the read's bound instead, and the last
  // one is cancelled this long before it (at most half the largest time-out before it).
  static constexpr std::uint32_t kCancelGraceMs = 1000;
  // The longest request read() makes, and so the most landing memory a file holds: one
  // block of the walk, the largest read the library makes, fits it.
  static constexpr std::uint32_t kLargestReadRequest = 128 * 1024;

  // Takes ownership of `handle`, which must be opened with FILE_FLAG_OVERLAPPED.
  explicit SystemFile(HANDLE handle, std::uint32_t firstTimeoutMs = kFirstTimeoutMs,
                      std::uint32_t largestTimeoutMs = kLargestTimeoutMs, std::uint32_t cancelGraceMs = kCancelGraceMs);
  ~SystemFile() override;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  // The file's size, or the partition's length for a volume (a control request, waited for
  // up to the largest time-out, then cancelled and given the grace).
  std::uint64_t size() override;
  // One attempt, completed within the largest time-out or cancelled; nothing from a file
  // that keeps requests.
  std::unique_ptr<PendingRead> StartRead(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::chrono::milliseconds CancelGrace() const override { return std::chrono::milliseconds(cancelGraceMs_); }

  // Asks a volume to serve reads up to its own end, past the size of the file system mounted
  // on it (whose last sectors Windows refuses otherwise). Every device opened asks; a refusal
  // (a plain file, or a system that does not know the request) changes nothing.
  void AllowExtendedReads();
  // The system's answer to that request: 0 when granted, else its error code; kNotAsked
  // before AllowExtendedReads.
  static constexpr DWORD kNotAsked = 0xFFFFFFFF;
  DWORD ExtendedReadsAnswer() const { return extendedReadsAnswer_; }

  // Attempts (requests) made by the last read, for tests of the retry loop.
  unsigned LastAttempts() const { return lastAttempts_.load(); }
  // Requests handed to the system and the bytes they asked for, over the file's life.
  std::uint64_t Requests() const { return requests_.load(); }
  std::uint64_t BytesAsked() const { return bytesAsked_.load(); }
  // Landing memory the file keeps for its next read.
  std::size_t LandingBytes() const;
  // Requests given up over the file's life, each with its block, event and memory left behind.
  std::uint64_t GivenUp() const { return givenUp_.load(); }
  // True once a request was given up at its bound: every later request is refused without
  // being made.
  bool KeepsRequests() const { return keepsRequests_.load(); }

 protected:
  // Asks the system to stop one request. A test overrides it to stand for a driver that
  // cannot take a request back, or one that completes it just as it is cancelled.
  virtual void CancelRequest(OVERLAPPED* block);
  // Hands one read request, or one control request without input, to the system. A test
  // overrides them to stand for a driver that answers late.
  virtual BOOL SendRead(void* buffer, DWORD length, OVERLAPPED* block);
  virtual BOOL SendControl(DWORD code, void* out, DWORD outSize, OVERLAPPED* block);
  HANDLE Handle() const { return handle_; }

 private:
  class Request;
  // Memory the system reads into for read() and control requests.
  struct Landing;
  struct LandingDelete {
    void operator()(Landing* landing) const;
  };
  using LandingPtr = std::unique_ptr<Landing, LandingDelete>;

  // One request with no input; its output, when it completed, copied to `out`. The system's
  // error code (0 on success) and the bytes it returned.
  DWORD Control(DWORD code, void* out, DWORD outSize, DWORD* returned);
  // One request of read(): `length` bytes at `offset` into `landing`, tried on the schedule
  // until the read's `deadline`; `attempts` counts the attempts made. The bytes of the last
  // attempt (0 when too little was left for one), or nothing when the request was given up:
  // the landing memory then belongs to the system.
  std::optional<std::uint32_t> ReadOnSchedule(Landing& landing, DWORD length, std::uint64_t offset,
                                              std::chrono::steady_clock::time_point deadline, unsigned& attempts);
  // An event for one request, and back again afterwards. One spare is kept: creating and
  // closing an event for every read costs two system calls, which dominated small reads.
  HANDLE TakeEvent();
  void GiveEvent(HANDLE event);
  // Landing memory of at least `size` bytes (nothing when it cannot be had), and back again.
  // One spare is kept, for the same reason, and so that reads do not touch fresh memory.
  LandingPtr TakeLanding(std::size_t size);
  void GiveLanding(LandingPtr landing);

  HANDLE handle_;
  std::uint32_t firstTimeoutMs_;
  std::uint32_t largestTimeoutMs_;
  std::uint32_t cancelGraceMs_;
  DWORD extendedReadsAnswer_ = kNotAsked;
  std::atomic<HANDLE> spareEvent_{nullptr};
  std::atomic<Landing*> spareLanding_{nullptr};
  std::atomic<unsigned> lastAttempts_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> bytesAsked_{0};
  std::atomic<std::uint64_t> givenUp_{0};
  std::atomic<bool> keepsRequests_{false};
};

}  // namespace ntfsparsercore::io
