#include "dorvexcore/blocks/BlockReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore {

namespace {

constexpr std::align_val_t kPage{4096};

}  // namespace

void BlockReader::AlignedDelete::operator()(std::uint8_t* p) const { ::operator delete[](p, kPage); }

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
    buffer_.reset(static_cast<std::uint8_t*>(::operator new[](maxRun_ * blockSize_, kPage)));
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
  // A block that ends past the volume's end is handed out with zeros there.
  std::memset(buffer_.get() + want, 0, count * blockSize_ - want);
  first_ = index;
  count_ = count;
  return true;
}

const std::uint8_t* BlockReader::Block(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run) {
  if (!Holds(index)) {
    run = std::clamp<std::uint64_t>(run, 1, maxRun_);
    if (!ReadSpan(device, index, run, run == 1) && (run == 1 || !ReadSpan(device, index, 1, true))) {
      return nullptr;
    }
  }
  return Held(index);
}

bool BlockReader::Read(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run, void* out) {
  const std::uint8_t* block = Block(device, index, run);
  if (block == nullptr) {
    return false;
  }
  std::memcpy(out, block, blockSize_);
  return true;
}

}  // namespace dorvexcore
