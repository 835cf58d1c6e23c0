#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "ntfsparsercore/io/ISource.h"
#include "ntfsparsercore/io/OverlappedReads.h"

namespace dorvexcore {

// Reads the blocks of one shadow copy for the block walk. Changed blocks come in runs, and a
// device request costs far more than copying a block, so a run of blocks that will be asked
// for in a row is read in one request of up to kReadAheadBytes and handed out from memory.
// On a device that takes overlapped reads, the next runs are requested before they are
// needed, each into a buffer of its own, and completed when the walk reaches them: all on
// the caller's thread, so the device can serve several at once while no thread of the
// library's own exists.
// Every request starts at a block and spans whole blocks, or ends at the volume's end, so a
// device that takes whole sectors only can serve it; the buffers are aligned to a page.
// A span that failed once is not asked for again: the blocks of a run request that came
// back short are each read alone, once, and from the first that fails alone to the end of
// that run nothing is read any more.
// Block sizes are at most kReadAheadBytes.
class BlockReader {
 public:
  static constexpr std::uint64_t kReadAheadBytes = 2 * 1024 * 1024;
  // Runs a walk's reader requests ahead of the one it hands out, where the device can take
  // several requests at once.
  static constexpr std::size_t kRunsAhead = 6;

  // `runsAhead`: how many runs may be requested ahead of the one handed out.
  BlockReader(std::uint64_t blockSize, std::uint64_t volumeBytes, std::size_t runsAhead = 0);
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
  const std::uint8_t* Block(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run);
  // The bytes of a block that is held.
  const std::uint8_t* Held(std::uint64_t index) const { return current_.get() + (index - first_) * blockSize_; }

  // Block() copied into `out`; false when the block cannot be read.
  bool Read(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run, void* out);

  // Requests blocks [index, index + run) ahead, to be taken by Block() later; true when it
  // did. Nothing happens on a device without overlapped reads, when runsAhead requests are
  // under way, for a run held or requested already, or for a span that failed.
  bool ReadAhead(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run);

  // Cancels every request still under way, waits until the system has let go of each, and
  // gives every buffer back. A walk that ended or failed calls it; so does the destructor.
  void Release();

  // Frees the run buffers kept for later readers, for the library's unload: nothing of it
  // may stay behind in a process that goes on.
  static void EmptyStock();
  // Buffers the stock holds now.
  static std::size_t StockSize();

 private:
  // Buffers of kReadAheadBytes, taken from and given back to a stock the readers share.
  struct GiveBack {
    void operator()(std::uint8_t* p) const;
  };
  using Buffer = std::unique_ptr<std::uint8_t[], GiveBack>;
  static Buffer TakeBuffer();

  struct Pending {
    // The buffer outlives the read that fills it: members go in reverse order.
    Buffer buffer;
    std::unique_ptr<ntfsparsercore::io::PendingRead> read;
    ntfsparsercore::io::ISource* device = nullptr;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::uint64_t want = 0;
  };

  // Bytes of blocks [index, index + count) that lie inside the volume.
  std::uint64_t SpanBytes(std::uint64_t index, std::uint64_t count) const;
  // A run from `index` of at most `run` blocks that asks nothing of a span that failed in a
  // run request before; 1 inside such a span.
  std::uint64_t RunAllowed(std::uint64_t index, std::uint64_t run) const;
  bool Suspect(std::uint64_t index) const { return index >= suspectFrom_ && index < suspectEnd_; }
  bool Dead(std::uint64_t index) const { return index >= deadFrom_ && index < suspectEnd_; }
  // Makes `buffer` the one handed out, holding what the request delivered: the whole blocks
  // read; the rest of the run is left to reads of one block each.
  void Adopt(Buffer buffer, std::uint64_t first, std::uint64_t count, std::uint64_t want, std::uint64_t got);
  // One request for blocks [index, index + run), completed before it returns.
  std::uint64_t ReadNow(ntfsparsercore::io::ISource& device, std::uint8_t* bytes, std::uint64_t index,
                        std::uint64_t run, std::uint64_t want);
  const std::uint8_t* ReadAlone(ntfsparsercore::io::ISource& device, std::uint64_t index);

  std::uint64_t blockSize_;
  std::uint64_t volumeBytes_;
  std::uint64_t maxRun_;
  std::size_t runsAhead_;
  Buffer current_;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t suspectFrom_ = 0;
  std::uint64_t suspectEnd_ = 0;
  std::uint64_t deadFrom_ = UINT64_MAX;
  // Oldest first; the walk reaches them in this order.
  std::deque<Pending> pending_;
};

}  // namespace dorvexcore
