#include "dorvexcore/blocks/BlockReader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore {

namespace {

constexpr std::align_val_t kPage{4096};

// Run buffers given back by readers, kept for the next ones: fresh memory is touched page by
// page on its first read, which costs about as much as reading a small walk's blocks. As
// many are kept as a compare walk's two readers use.
class BufferStock {
 public:
  static constexpr std::size_t kKept = 14;

  std::uint8_t* Take() {
    {
      std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        std::uint8_t* buffer = kept_.back();
        kept_.pop_back();
        return buffer;
      }
    }
    return static_cast<std::uint8_t*>(::operator new[](BlockReader::kReadAheadBytes, kPage));
  }

  void Give(std::uint8_t* buffer) {
    {
      std::lock_guard lock(mutex_);
      if (kept_.size() < kKept) {
        kept_.push_back(buffer);
        return;
      }
    }
    ::operator delete[](buffer, kPage);
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t*> kept_;
};

// Never destroyed: readers of handles left open may be destroyed after every other static
// of the library, and still give their buffers back.
BufferStock& Stock() {
  static BufferStock* const stock = new BufferStock;
  return *stock;
}

}  // namespace

void BlockReader::GiveBack::operator()(std::uint8_t* p) const { Stock().Give(p); }

BlockReader::BlockReader(std::uint64_t blockSize, std::uint64_t volumeBytes,
                         std::vector<std::unique_ptr<BackgroundWork>> background)
    : blockSize_(blockSize),
      volumeBytes_(volumeBytes),
      maxRun_(std::max<std::uint64_t>(kReadAheadBytes / blockSize, 1)),
      buffers_(background.size() + 1),
      background_(std::move(background)) {}

// The background work goes first (it is the last member) and takes its jobs with it: one
// that has begun is waited for, one that has not may be dropped.
BlockReader::~BlockReader() = default;

std::uint64_t BlockReader::AheadEnd() const {
  return pending_.empty() ? first_ + count_ : pending_.back()->first + pending_.back()->count;
}

std::uint64_t BlockReader::SpanBytes(std::uint64_t index, std::uint64_t count) const {
  const std::uint64_t begin = index * blockSize_;
  return begin >= volumeBytes_ ? 0 : std::min(count * blockSize_, volumeBytes_ - begin);
}

std::uint8_t* BlockReader::BufferAt(std::size_t which) {
  if (!buffers_[which]) {
    buffers_[which].reset(Stock().Take());
  }
  return buffers_[which].get();
}

void BlockReader::Take(std::size_t which, std::uint64_t first, std::uint64_t count, std::uint64_t want) {
  // A block that ends past the volume's end is handed out with zeros there.
  std::memset(buffers_[which].get() + want, 0, count * blockSize_ - want);
  current_ = which;
  first_ = first;
  count_ = count;
}

bool BlockReader::ReadSpan(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t count,
                           bool report) {
  count_ = 0;
  std::uint8_t* buffer = BufferAt(current_);
  const std::uint64_t want = SpanBytes(index, count);
  const std::uint64_t got = device.read(buffer, want, index * blockSize_);
  if (got != want) {
    if (report) {
      ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Failed read cluster, position %lu",
                                  ntfsparsercore::Low32(index * blockSize_ + std::min(got, want)));
    }
    return false;
  }
  Take(current_, index, count, want);
  return true;
}

void BlockReader::RunPending(void* context) {
  auto* next = static_cast<Pending*>(context);
  next->got = next->device->read(next->bytes, next->want, next->offset);
}

void BlockReader::Settle() {
  for (const auto& next : pending_) {
    background_[next->work]->Wait();
  }
  pending_.clear();
}

const std::uint8_t* BlockReader::Block(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run) {
  if (Holds(index)) {
    return Held(index);
  }
  // The walk asks for the runs in the order they were read ahead. A background read that
  // came back short is forgotten, and so is one that the walk passed by: the block is then
  // read here, and a failure is reported as the block's own. The device is left to this
  // thread alone before it reads on its own.
  while (!pending_.empty()) {
    std::unique_ptr<Pending> next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    background_[next->work]->Wait();
    if (next->got == next->want && &device == next->device && index >= next->first &&
        index - next->first < next->count) {
      Take(next->buffer, next->first, next->count, next->want);
      return Held(index);
    }
    if (index < next->first) {
      Settle();
    }
  }
  run = std::clamp<std::uint64_t>(run, 1, maxRun_);
  if (!ReadSpan(device, index, run, run == 1) && (run == 1 || !ReadSpan(device, index, 1, true))) {
    return nullptr;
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

bool BlockReader::ReadAhead(ntfsparsercore::io::ISource& device, std::uint64_t index, std::uint64_t run) {
  if (pending_.size() == background_.size() || index < AheadEnd()) {
    return false;
  }
  run = std::clamp<std::uint64_t>(run, 1, maxRun_);
  const std::uint64_t want = SpanBytes(index, run);
  if (want < kBackgroundBytes) {
    return false;
  }
  // A buffer and a background work that no other read holds.
  std::vector<bool> bufferUsed(buffers_.size()), workUsed(background_.size());
  bufferUsed[current_] = true;
  for (const auto& next : pending_) {
    bufferUsed[next->buffer] = true;
    workUsed[next->work] = true;
  }
  auto next = std::make_unique<Pending>();
  next->buffer = static_cast<std::size_t>(std::find(bufferUsed.begin(), bufferUsed.end(), false) - bufferUsed.begin());
  next->work = static_cast<std::size_t>(std::find(workUsed.begin(), workUsed.end(), false) - workUsed.begin());
  next->device = &device;
  next->bytes = BufferAt(next->buffer);
  next->first = index;
  next->count = run;
  next->offset = index * blockSize_;
  next->want = want;
  if (!background_[next->work]->Start(&BlockReader::RunPending, next.get())) {
    return false;
  }
  pending_.push_back(std::move(next));
  return true;
}

}  // namespace dorvexcore
