#include "ntfsparsercore/volume/ClusterPaddedSource.h"

#include <cstring>

namespace ntfsparsercore {

ClusterPaddedSource::ClusterPaddedSource(std::shared_ptr<io::ISource> inner, std::uint64_t clusterBytes)
    : inner_(std::move(inner)), innerSize_(inner_->size()), padded_(innerSize_) {
  const std::uint64_t tail = clusterBytes ? innerSize_ % clusterBytes : 0;
  if (tail != 0 && innerSize_ <= UINT64_MAX - (clusterBytes - tail)) padded_ = innerSize_ + (clusterBytes - tail);
}

std::uint64_t ClusterPaddedSource::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (!buffer || offset >= padded_) return 0;
  if (length > padded_ - offset) length = padded_ - offset;
  std::uint64_t n = offset < innerSize_ ? inner_->read(buffer, length, offset) : 0;
  // Only a read that reached the data's end is padded; a short read inside it stays short.
  if (offset + n >= innerSize_ && n < length) {
    std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, length - n);
    n = length;
  }
  return n;
}

}  // namespace ntfsparsercore
