#include "testkit/MemorySource.h"

#include <algorithm>
#include <cstring>

namespace blockdelta::testkit {

std::uint64_t MemorySource::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  ++reads;
  offsetsRead.push_back(offset);
  lengthsRead.push_back(length);
  if (offset % sectorSize != 0 || length % sectorSize != 0) {
    ++misaligned;
    return 0;
  }
  if (offset >= bytes_.size() || offset >= failFrom) {
    return 0;
  }
  const std::uint64_t n = std::min({length, bytes_.size() - offset, maxPerRead, failFrom - offset});
  std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(n));
  return n;
}

}  // namespace blockdelta::testkit
