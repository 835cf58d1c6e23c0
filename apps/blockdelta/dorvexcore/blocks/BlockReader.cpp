#include "dorvexcore/blocks/BlockReader.h"

#include <algorithm>
#include <cstring>

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore {

BlockReader::BlockReader(std::uint64_t blockSize, std::uint64_t volumeBytes)
    : blockSize_(blockSize), volumeBytes_(volumeBytes), maxRun_(std::max<std::uint64_t>(kReadAheadBytes / blockSize, 1)) {}

std::uint64_t BlockReader::SpanBytes(std::uint64_t index, std::uint64_t count) const {
  const std::uint64_t begin = index * blockSize_;
  return begin >= volumeBytes_ ? 0 : std::min(count * blockSize_, volumeBytes_ - begin);
}

bool BlockReader::ReadSpan(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t count,
                           bool report) {
  count_ = 0;
  if (!buffer_) {
    buffer_ = std::make_unique<std::uint8_t[]>(maxRun_ * blockSize_);
  }
  const std::uint64_t want = SpanBytes(index, count);
  const std::uint64_t got = device.read(buffer_.get(), want, index * blockSize_);
  if (got != want) {
    if (report) {
      ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Failed read cluster, position %lu",
                                  ntfsparsercore::Low32(index * blockSize_ + std::min(got, want)));
    }
    return false;
  }
  first_ = index;
  count_ = count;
  return true;
}

bool BlockReader::Read(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run, void* out) {
  if (!Holds(index)) {
    run = std::clamp<std::uint64_t>(run, 1, maxRun_);
    if (!ReadSpan(device, index, run, run == 1) && (run == 1 || !ReadSpan(device, index, 1, true))) {
      return false;
    }
  }
  const std::uint64_t inVolume = SpanBytes(index, 1);
  std::memcpy(out, buffer_.get() + (index - first_) * blockSize_, inVolume);
  std::memset(static_cast<std::uint8_t*>(out) + inVolume, 0, blockSize_ - inVolume);
  return true;
}

}  // namespace dorvexcore
