#pragma once

#include <cstdint>
#include <memory>

#include "ntfsparsercore/io/ISource.h"

namespace dorvexcore {

// Reads the blocks of one shadow copy for the block walk. Changed blocks come in runs, and a
// device request costs far more than copying a block, so a run of blocks that will be asked
// for in a row is read in one request of up to kReadAheadBytes and handed out from memory.
class BlockReader {
 public:
  static constexpr std::uint64_t kReadAheadBytes = 4 * 1024 * 1024;

  BlockReader(std::uint64_t blockSize, std::uint64_t volumeBytes);

  // Blocks that one request may cover.
  std::uint64_t MaxRun() const { return maxRun_; }
  bool Holds(std::uint64_t index) const { return index >= first_ && index - first_ < count_; }

  // Copies block `index` into `out`: the volume's bytes, then zeros past its end. When the
  // block is not held, reads it together with the next run - 1 blocks (run >= 1); should that
  // request come back short, the block is read alone, so a failure is the block's own. False,
  // with the failure queued, when the block cannot be read.
  bool Read(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run, void* out);

 private:
  // Bytes of blocks [index, index + count) that lie inside the volume.
  std::uint64_t SpanBytes(std::uint64_t index, std::uint64_t count) const;
  bool ReadSpan(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t count, bool report);

  std::uint64_t blockSize_;
  std::uint64_t volumeBytes_;
  std::uint64_t maxRun_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace dorvexcore
