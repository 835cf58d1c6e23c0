#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ntfsparsercore/io/ISource.h"
#include "ntfsparsercore/io/OverlappedReads.h"

namespace blockdelta::testkit {

// An image in memory as a byte source. It can be told to deliver short or to count reads,
// so tests can see what the caches and readers ask of their source. Like a device opened
// for overlapped reading it also takes reads that complete later: such a read is counted
// when it starts and copies its bytes only when completed, so a test sees which requests
// were still under way, and which were cancelled; a cancel is honoured at once unless the
// source is told to stall or to answer late. Reads may come from two threads at once;
// the counts are read once the reading is over.
class MemorySource : public ntfsparsercore::io::ISource, public ntfsparsercore::io::OverlappedReads {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override { return bytes_.size(); }
  std::unique_ptr<ntfsparsercore::io::PendingRead> StartRead(void* buffer, std::uint64_t length,
                                                             std::uint64_t offset) override;
  std::chrono::milliseconds CancelGrace() const override { return grace; }

  std::vector<std::uint8_t>& Bytes() { return bytes_; }

  // Reads that begin at or past this offset deliver nothing.
  std::uint64_t failFrom = UINT64_MAX;
  // At most this many bytes per read.
  std::uint64_t maxPerRead = UINT64_MAX;
  // Reads whose offset or length is not a whole number of these deliver nothing, as from a
  // volume device, which takes whole sectors only; they are counted in `misaligned`.
  std::uint64_t sectorSize = 1;
  // False: StartRead makes no request, as on a source that cannot take overlapped reads.
  bool overlapped = true;
  // StartRead throws std::bad_alloc, as when the request cannot be allocated.
  bool throwOnStart = false;
  // Requests under way and started from now on never come back, not even when cancelled, as
  // on a disk whose driver cannot take back a request that is at the disk: each is given up
  // after its time-out and the grace (a read that completes waits that long too), and its
  // buffer is remembered, so that a test can write into it later as the system would
  // (WriteLate).
  bool stalled = false;
  // Requests started from now on come back this long after they started, whatever cancels
  // they get, as from a slow disk that cannot take a request back; reads wait that long too.
  // Zero: at once.
  std::chrono::milliseconds answerAfter{0};
  // How long a request is waited for before its cancel (its bound; Complete), and how long a
  // read waits for its request in all.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds grace{20};
  int reads = 0;
  int misaligned = 0;
  std::vector<std::uint64_t> offsetsRead;
  std::vector<std::uint64_t> lengthsRead;
  // Overlapped reads started, under way now, and cancelled before they completed.
  int started = 0;
  int outstanding = 0;
  int cancelled = 0;
  // The most that were under way at once.
  int mostOutstanding = 0;
  // Requests given up, and the bytes the system may still write for them.
  int givenUp = 0;
  struct LateWrite {
    void* buffer;
    std::uint64_t length;
  };
  std::vector<LateWrite> lateWrites;
  // Fills the buffers of every request given up, as a disk that gives them back at last.
  void WriteLate();

 private:
  class Pending;
  void Count(std::uint64_t length, std::uint64_t offset);
  std::uint64_t Copy(void* buffer, std::uint64_t length, std::uint64_t offset);

  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace blockdelta::testkit
