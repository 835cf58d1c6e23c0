#pragma once

#include <cstdint>
#include <memory>

#include "ntfsparsercore/io/ISource.h"

namespace dorvexcore {

// Reads the blocks of one shadow copy for the block walk. Changed blocks come in runs, and a
// device request costs far more than copying a block, so a run of blocks that will be asked
// for in a row is read in one request of up to kReadAheadBytes and handed out from memory.
// Every request starts at a block and spans whole blocks, or ends at the volume's end, so a
// device that takes whole sectors only can serve it; the buffer is aligned to a page.
class BlockReader {
 public:
  static constexpr std::uint64_t kReadAheadBytes = 4 * 1024 * 1024;

  BlockReader(std::uint64_t blockSize, std::uint64_t volumeBytes);

  // Blocks that one request may cover.
  std::uint64_t MaxRun() const { return maxRun_; }
  bool Holds(std::uint64_t index) const { return index >= first_ && index - first_ < count_; }

  // The bytes of block `index` (block size bytes: the volume's, then zeros past its end),
  // valid until the next call that reads. When the block is not held, reads it together with
  // the next run - 1 blocks (run >= 1); should that request come back short, the block is
  // read alone, so a failure is the block's own. Nothing, with the failure queued, when the
  // block cannot be read.
  const std::uint8_t* Block(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run);
  // The bytes of a block that is held.
  const std::uint8_t* Held(std::uint64_t index) const { return buffer_.get() + (index - first_) * blockSize_; }

  // Block() copied into `out`; false when the block cannot be read.
  bool Read(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run, void* out);

 private:
  struct AlignedDelete {
    void operator()(std::uint8_t* p) const;
  };

  // Bytes of blocks [index, index + count) that lie inside the volume.
  std::uint64_t SpanBytes(std::uint64_t index, std::uint64_t count) const;
  bool ReadSpan(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t count, bool report);

  std::uint64_t blockSize_;
  std::uint64_t volumeBytes_;
  std::uint64_t maxRun_;
  std::unique_ptr<std::uint8_t[], AlignedDelete> buffer_;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace dorvexcore
