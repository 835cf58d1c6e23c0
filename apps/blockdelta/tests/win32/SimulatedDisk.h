// A disk behind the real SystemFile: its requests are answered from bytes in memory, at once
// or after a delay, or never, and its driver takes cancelled requests back or keeps them (as
// a disk driver must, once a request is at the disk). Read and control requests alike are
// requests of the disk; the only control request it knows is the partition's length.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "ntfsparsercore/win32/SystemFile.h"

namespace blockdelta::testing {

class SimulatedDisk : public ntfsparsercore::io::SystemFile {
 public:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  SimulatedDisk(std::vector<std::uint8_t> bytes, std::uint32_t firstTimeoutMs, std::uint32_t largestTimeoutMs,
                std::uint32_t cancelGraceMs);
  ~SimulatedDisk() override;

  // Set before the requests they are to govern; requests are numbered from 1 in the order
  // they were made, cancels likewise.
  // How long after it was made a request is answered (0: at once).
  std::chrono::milliseconds answerAfter{0};
  // The first request that is never answered (nor is any after it).
  std::uint64_t stallFrom = kNever;
  // The first cancel the driver does not honour (nor any after it): 1 keeps every one.
  std::uint64_t keepCancelsFrom = kNever;

  // Requests made (reads and control requests) and cancels asked for.
  std::uint64_t Asked() const;
  std::uint64_t Cancels() const;

 protected:
  BOOL SendRead(void* buffer, DWORD length, OVERLAPPED* block) override;
  BOOL SendControl(DWORD code, void* out, DWORD outSize, OVERLAPPED* block) override;
  void CancelRequest(OVERLAPPED* block) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Request {
    OVERLAPPED* block;
    std::vector<std::uint8_t> answer;  // what the disk delivers
    LONG status;                       // and how the request ends
    void* out;
    Clock::time_point due;
  };

  // A new request that delivers `answer` with `status`: ended at once (TRUE, or FALSE with
  // the error for a failure), else left under way (FALSE with ERROR_IO_PENDING).
  BOOL Make(OVERLAPPED* block, void* out, std::vector<std::uint8_t> answer, LONG status);
  static void End(const Request& request, LONG status, bool delivered);
  void AnswerWhenDue();

  std::vector<std::uint8_t> bytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> underWay_;
  std::uint64_t asked_ = 0;
  std::uint64_t cancels_ = 0;
  bool ending_ = false;
  std::thread answers_;
};

}  // namespace blockdelta::testing
