#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dorvexcore/blocks/BackgroundWork.h"
#include "ntfsparsercore/io/ISource.h"

namespace dorvexcore {

// Reads the blocks of one shadow copy for the block walk. Changed blocks come in runs, and a
// device request costs far more than copying a block, so a run of blocks that will be asked
// for in a row is read in one request of up to kReadAheadBytes and handed out from memory.
// While one run is handed out, the next ones can be read in the background into buffers of
// their own, one request each, as many at once as the reader has background work.
// Every request starts at a block and spans whole blocks, or ends at the volume's end, so a
// device that takes whole sectors only can serve it; the buffers are aligned to a page.
// Block sizes are at most kReadAheadBytes.
class BlockReader {
 public:
  static constexpr std::uint64_t kReadAheadBytes = 2 * 1024 * 1024;
  // Runs shorter than this are not worth a background read: they are read when reached.
  static constexpr std::uint64_t kBackgroundBytes = 256 * 1024;

  // Without background work every read happens when its block is asked for.
  BlockReader(std::uint64_t blockSize, std::uint64_t volumeBytes,
              std::vector<std::unique_ptr<BackgroundWork>> background = {});
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Blocks that one request may cover.
  std::uint64_t MaxRun() const { return maxRun_; }
  bool Holds(std::uint64_t index) const { return index >= first_ && index - first_ < count_; }
  // The block after the last one held or being read in the background.
  std::uint64_t AheadEnd() const;

  // The bytes of block `index` (block size bytes: the volume's, then zeros past its end),
  // valid until the next call that reads. When the block is not held, takes it from the
  // background read that covers it, else reads it together with the next run - 1 blocks
  // (run >= 1); should that request come back short, the block is read alone, so a failure
  // is the block's own. Nothing, with the failure queued, when the block cannot be read.
  const std::uint8_t* Block(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run);
  // The bytes of a block that is held.
  const std::uint8_t* Held(std::uint64_t index) const { return buffers_[current_].get() + (index - first_) * blockSize_; }

  // Block() copied into `out`; false when the block cannot be read.
  bool Read(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run, void* out);

  // Starts reading blocks [index, index + run) in the background, to be taken by Block()
  // later; true when it did. Nothing happens when all background work is busy, for a run
  // held or being read already, or for a run too short to be worth it. The device must allow
  // a read from another thread while this one reads it elsewhere.
  bool ReadAhead(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run);

 private:
  // Buffers of kReadAheadBytes, taken from and given back to a stock the readers share.
  struct GiveBack {
    void operator()(std::uint8_t* p) const;
  };
  using Buffer = std::unique_ptr<std::uint8_t[], GiveBack>;

  // A read in the background: set up by the caller's thread, filled in by the job.
  struct Pending {
    ntfsparsercore::io::ISource* device = nullptr;
    std::uint8_t* bytes = nullptr;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::uint64_t offset = 0;
    std::uint64_t want = 0;
    std::uint64_t got = 0;
    std::size_t work = 0;    // in background_
    std::size_t buffer = 0;  // in buffers_
  };

  static void RunPending(void* context);
  // Bytes of blocks [index, index + count) that lie inside the volume.
  std::uint64_t SpanBytes(std::uint64_t index, std::uint64_t count) const;
  std::uint8_t* BufferAt(std::size_t which);
  bool ReadSpan(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t count, bool report);
  void Take(std::size_t which, std::uint64_t first, std::uint64_t count, std::uint64_t want);
  // Waits for every background read and forgets them.
  void Settle();

  std::uint64_t blockSize_;
  std::uint64_t volumeBytes_;
  std::uint64_t maxRun_;
  // One buffer for the run handed out and one for each background read.
  std::vector<Buffer> buffers_;
  std::size_t current_ = 0;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
  // Oldest first.
  std::vector<std::unique_ptr<Pending>> pending_;
  // Last, so that it is destroyed first: a background read ends before its buffer goes.
  std::vector<std::unique_ptr<BackgroundWork>> background_;
};

}  // namespace dorvexcore
