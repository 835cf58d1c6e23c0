#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ntfsparsercore/io/ISource.h"

namespace dorvexcore::vss {

// The payload stream of a chain of store blocks: each 16384-byte block contributes the
// 16256 bytes after its header, in chain order, so readers never see block boundaries.
class VssRecord {
 public:
  // How the walk of the chain ended.
  enum class Chain {
    Complete,  // reached a block whose next link is 0
    Looped,    // came back to a block already listed; the blocks before that stay
    Broken,    // a header could not be read or was wrong; no block stays
  };

  // Walks the chain that starts with the block at `start`, checking every header.
  VssRecord(std::shared_ptr<ntfsparsercore::io::ISource> source, std::uint64_t start);
  virtual ~VssRecord() = default;

  // Copies `length` bytes of the stream from `offset`; returns `length`, or 0 when not all
  // of them could be copied.
  virtual std::uint64_t ReadStream(void* buffer, std::uint64_t length, std::uint64_t offset);

  const std::vector<std::uint64_t>& Blocks() const { return blocks_; }
  Chain ChainState() const { return chain_; }
  // Bytes the stream holds.
  std::uint64_t StreamSize() const;
  // Whether a ReadStream failed on a device read (not merely ran past the last block).
  bool PageReadFailed() const { return pageReadFailed_; }

 private:
  void Walk(std::uint64_t start);

  std::shared_ptr<ntfsparsercore::io::ISource> source_;
  std::vector<std::uint64_t> blocks_;
  Chain chain_ = Chain::Broken;
  bool pageReadFailed_ = false;
};

}  // namespace dorvexcore::vss
