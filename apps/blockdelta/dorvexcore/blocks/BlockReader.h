#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "ntfsparsercore/io/ISource.h"
#include "ntfsparsercore/io/OverlappedReads.h"

namespace dorvexcore {

// Reads the blocks of one shadow copy's device for the block walk. Changed blocks come in
// runs, and a device request costs far more than copying a block, so a run of blocks that
// will be asked for in a row is read in one request of up to kReadAheadBytes and handed out
// from memory. On a device that takes overlapped reads, the next runs are requested before
// they are needed and completed when the walk reaches them: all on the caller's thread, so
// the device can serve several at once while no thread of the library's own exists.
//
// Memory: one buffer of kInFlightBytes per reader, cut into kSlots slots of one request
// each: the run handed out and the runs under way ahead. A slot is used again as soon as
// the walk has passed its blocks, lowest first, so a walk keeps touching the same memory;
// the buffer comes from a stock the readers share, so later walks of the process touch no
// fresh memory at all.
//
// Every request starts at a block and spans whole blocks, or ends at the volume's end, so a
// device that takes whole sectors only can serve it; the slots are aligned to a page.
// A span that failed once is not asked for again: the blocks of a run request that came
// back short are each read alone, once, and from the first that fails alone to the end of
// that run nothing is read any more.
// Block sizes are at most kReadAheadBytes.
class BlockReader {
 public:
  // Longest request. Under Wine a request costs about 0.1 ms of its own, a fresh page 15 to
  // 50 us: measured on a 64 KiB walk, requests of 256 KiB made the later walks a quarter
  // slower than 512 KiB ones, and 512 KiB ones (1 MiB of fresh memory) the first walk of a
  // process about a fifth slower than a plain read of its blocks; 384 KiB keeps both near
  // their best. On a disk it is a transfer of a few milliseconds.
  static constexpr std::uint64_t kReadAheadBytes = 384 * 1024;
  // The run handed out and the next one under way, 768 KiB per reader: the device reads the
  // next run while the walk hands out the blocks of the one it holds (a third slot made the
  // first walk slower and the later ones no faster).
  static constexpr std::size_t kSlots = 2;
  static constexpr std::uint64_t kInFlightBytes = kSlots * kReadAheadBytes;
  static constexpr std::size_t kRunsAhead = kSlots - 1;

  // Reads `device`, which must outlive the reader. `runsAhead`: how many runs may be
  // requested ahead of the one handed out (at most kRunsAhead); none on a device without
  // overlapped reads.
  BlockReader(ntfsparsercore::io::ISource& device, std::uint64_t blockSize, std::uint64_t volumeBytes,
              std::size_t runsAhead = 0);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Blocks that one request may cover.
  std::uint64_t MaxRun() const { return maxRun_; }
  bool Holds(std::uint64_t index) const { return index >= first_ && index - first_ < count_; }
  // The block after the last one held or requested ahead.
  std::uint64_t AheadEnd() const;
  // Requests started and not yet completed or cancelled.
  std::size_t Outstanding() const { return pending_.size(); }

  // The bytes of block `index` (block size bytes: the volume's, then zeros past its end),
  // valid until the next call that reads. When the block is not held, takes it from the
  // request ahead that covers it, else reads it together with the next run - 1 blocks
  // (run >= 1); when that request comes back short, the block is read alone, so a failure
  // is the block's own. Nothing, with the failure queued, when the block cannot be read,
  // and nothing without a read for a block past a failure in its run.
  const std::uint8_t* Block(std::uint64_t index, std::uint64_t run);
  // The bytes of a block that is held.
  const std::uint8_t* Held(std::uint64_t index) const { return Slot(current_) + (index - first_) * blockSize_; }

  // Requests blocks [index, index + run) ahead, to be taken by Block() later; true when it
  // did. Nothing happens on a device without overlapped reads, when runsAhead requests are
  // under way, for a run held or requested already, or for a span that failed.
  bool ReadAhead(std::uint64_t index, std::uint64_t run);

  // Asks the device to stop every request still under way, and returns at once; Release then
  // waits for them until a grace (the device's CancelGrace) after this call, so that readers
  // cancelled one after the other share one grace.
  void Cancel();
  // Cancels every request still under way (unless Cancel did), then waits for them together,
  // each at most until the one deadline a grace after the cancels, and gives the buffer back
  // to the stock. A request not back by then is given up, and with it the buffer: that is left
  // to the system for good, and counted. A walk that ended or failed calls it; so does the
  // destructor.
  void Release();

  // Frees the buffers kept for later readers, for the library's unload: nothing of it may
  // stay behind in a process that goes on.
  static void EmptyStock();
  // Buffers the stock holds now.
  static std::size_t StockSize();
  // Requests given up and buffers left to the system for them, over the process's life.
  static std::uint64_t ReadsGivenUp();
  static std::uint64_t BuffersLeftBehind();

 private:
  static constexpr std::size_t kNoSlot = kSlots;

  struct GiveBack {
    void operator()(std::uint8_t* p) const;
  };
  using Buffer = std::unique_ptr<std::uint8_t[], GiveBack>;

  struct Pending {
    std::size_t slot = kNoSlot;
    std::unique_ptr<ntfsparsercore::io::PendingRead> read;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::uint64_t want = 0;
  };

  // The blocks of the last run request that came back short, from the first one missing:
  // each is read alone; once one of them failed alone (dead), none from it on is read.
  struct FaultSpan {
    std::uint64_t from = 0;
    std::uint64_t end = 0;
    bool dead = false;
    bool Contains(std::uint64_t index) const { return index >= from && index < end; }
  };

  std::uint8_t* Slot(std::size_t slot) const { return buffer_.get() + slot * kReadAheadBytes; }
  // A free slot, the buffer taken from the stock first when the reader has none; kNoSlot when
  // every slot is in use or was given up.
  std::size_t TakeSlot();
  std::size_t FreeSlots() const;
  // The slot for a read made now: the one handed out, whose blocks the walk has passed.
  std::size_t SlotForNow();
  // After a request was given up: its slot is never used again, nor is the buffer it lies in.
  void LoseBuffer();
  // Waits for the `n` oldest requests ahead, cancelled already, until `deadline` at the
  // latest, and drops them.
  void Settle(std::size_t n, ntfsparsercore::io::PendingRead::Deadline deadline);
  // Cancels the `n` oldest requests ahead, which the walk has passed, waits for each up to its
  // bound and drops them.
  void Drop(std::size_t n);
  // The bytes a request delivered; kLost when it was given up (its buffer is then lost).
  std::uint64_t Outcome(ntfsparsercore::io::PendingRead& read);

  // Bytes of blocks [index, index + count) that lie inside the volume.
  std::uint64_t SpanBytes(std::uint64_t index, std::uint64_t count) const;
  // A run from `index` of at most `run` blocks that asks nothing of a span that failed in a
  // run request before; 1 inside such a span.
  std::uint64_t RunAllowed(std::uint64_t index, std::uint64_t run) const;
  // Makes `slot` the one handed out, holding what its request delivered: the whole blocks
  // read; the rest of the run is left to reads of one block each.
  void Adopt(std::size_t slot, std::uint64_t first, std::uint64_t count, std::uint64_t want, std::uint64_t got);
  // One request for blocks [index, index + run), completed before it returns.
  std::uint64_t ReadNow(std::size_t slot, std::uint64_t index, std::uint64_t run, std::uint64_t want);
  const std::uint8_t* ReadAlone(std::uint64_t index);
  const std::uint8_t* NoSlot(std::uint64_t index);

  ntfsparsercore::io::ISource& device_;
  // The same device, where it takes overlapped reads.
  ntfsparsercore::io::OverlappedReads* overlapped_;
  std::uint64_t blockSize_;
  std::uint64_t volumeBytes_;
  std::uint64_t maxRun_;
  std::size_t runsAhead_;
  Buffer buffer_;
  // Bit s set: slot s is free.
  unsigned freeSlots_ = 0;
  bool bufferLost_ = false;
  std::size_t current_ = kNoSlot;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
  FaultSpan fault_;
  // Oldest first; the walk reaches them in this order.
  std::deque<Pending> pending_;
  // Set by Cancel: every request under way is cancelled, to be waited for until then.
  bool cancelled_ = false;
  ntfsparsercore::io::PendingRead::Deadline cancelDeadline_{};
};

}  // namespace dorvexcore
