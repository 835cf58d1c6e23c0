/*
 * Presents a linked chain of store blocks as one continuous byte stream. The constructor walks the
 * chain once and records the position of each valid block; ReadStream then maps stream offsets to
 * those positions without following links again. Readers should consult ChainState, because a
 * looped chain still serves the blocks listed before the loop.
 */
#include "dorvexcore/vss/VssRecord.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "dorvexcore/vss/DiffAreaLayout.h"
#include "dorvexcore/vss/Guid.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"

namespace dorvexcore::vss {

using ntfsparsercore::Low32;
using ntfsparsercore::ReportError;
using ntfsparsercore::io::LoadLe64;
namespace L = layout;

VssRecord::VssRecord(std::shared_ptr<ntfsparsercore::io::ISource> source, std::uint64_t start)
    : source_(std::move(source)) {
  Walk(start);
}

void VssRecord::Walk(std::uint64_t start) {
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t position = start;
  for (;;) {
    std::uint8_t header[L::kStoreBlockHeaderRead];
    // A block must lie wholly below the largest offset, or its payload offsets would wrap.
    const bool placeable = position <= std::numeric_limits<std::uint64_t>::max() - L::kStoreBlockSize;
    if (!source_ || !placeable || source_->read(header, sizeof header, position) != sizeof header) {
      ReportError(ntfsparsercore::kErrorIo, "Failed to read vss record header");
      break;
    }
    const std::uint64_t own = LoadLe64(header + L::kStoreBlockOwnOffset);
    // Each block stores its own position, so a link that leads to unrelated or stale data is
    // caught here.
    if (own != position) {
      ReportError(ntfsparsercore::kErrorDiffArea,
                  "Unexpected vss record native offset. Actual(%lu), was expected(%lu)", Low32(own),
                  Low32(position));
      break;
    }
    if (Guid::FromBytes(header + L::kStoreBlockIdentifier) != VssIdentifierGuid()) {
      ReportError(ntfsparsercore::kErrorDiffArea, "Unexpected vss record guid.");
      break;
    }
    // Without this check a circular chain would never end. For A, B, A the list keeps A and B, and
    // the early return skips the clearing below.
    if (!visited.insert(position).second) {
      ReportError(ntfsparsercore::kErrorDiffArea, "Find page based loop.");
      chain_ = Chain::Looped;
      return;
    }
    blocks_.push_back(position);
    position = LoadLe64(header + L::kStoreBlockNext);
    if (position == 0) {
      chain_ = Chain::Complete;
      return;
    }
  }
  // Reached only through the breaks above. Blocks already accepted are dropped too, so ReadStream
  // returns 0 for a broken chain.
  ReportError(ntfsparsercore::kErrorDiffArea, "Can't find last page.");
  blocks_.clear();
  chain_ = Chain::Broken;
}

std::uint64_t VssRecord::StreamSize() const { return blocks_.size() * L::kStoreBlockPayload; }

std::uint64_t VssRecord::ReadStream(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (blocks_.empty() || buffer == nullptr) {
    return 0;
  }
  if (length == 0) {
    return 0;
  }
  // Clamped before the cast, so a huge offset cannot wrap to a valid index where size_t is 32
  // bits.
  std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(offset / L::kStoreBlockPayload, blocks_.size()));
  std::uint64_t within = offset % L::kStoreBlockPayload;
  if (block >= blocks_.size()) {
    return 0;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t remaining = length;
  while (remaining > 0) {
    // Running past the last block returns 0 without setting pageReadFailed_, though earlier bytes
    // may already be in the buffer.
    if (block >= blocks_.size()) {
      return 0;
    }
    // A read may cross blocks: 10 bytes at offset 16250 take 6 from block 0, then 4 from the start
    // of block 1's payload.
    const std::uint64_t n = std::min(remaining, L::kStoreBlockPayload - within);
    const std::uint64_t got = source_->read(out, n, blocks_[block] + L::kStoreBlockHeaderSize + within);
    if (got != n) {
      // A partial page is as useless as none: the caller gets all bytes or nothing.
      ReportError(ntfsparsercore::kErrorIo, "Failed to read page data.");
      pageReadFailed_ = true;
      return 0;
    }
    out += n;
    remaining -= n;
    within = 0;
    ++block;
  }
  return length;
}

}  // namespace dorvexcore::vss
