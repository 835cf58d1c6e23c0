#include "dorvexcore/blocks/BlockReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore {

namespace {

using ntfsparsercore::io::ISource;
using ntfsparsercore::io::OverlappedReads;

constexpr std::align_val_t kPage{4096};

// Run buffers given back by readers, kept for the next ones: fresh memory is touched page by
// page on its first read, which costs about as much as reading a small walk's blocks. As
// many are kept as a compare walk's two readers use. Handles on different threads may give
// and take at once, so each slot is taken and filled by one atomic exchange: no lock. Its
// destructor is trivial, so nothing of it runs at process exit.
class BufferStock {
 public:
  // A compare walk's two readers, each with its runs ahead and the one handed out.
  static constexpr std::size_t kKept = 2 * (BlockReader::kRunsAhead + 1);

  std::uint8_t* Take() {
    for (auto& slot : slots_) {
      if (std::uint8_t* buffer = slot.exchange(nullptr)) {
        return buffer;
      }
    }
    return static_cast<std::uint8_t*>(::operator new[](BlockReader::kReadAheadBytes, kPage));
  }

  void Give(std::uint8_t* buffer) {
    for (auto& slot : slots_) {
      std::uint8_t* none = nullptr;
      if (slot.compare_exchange_strong(none, buffer)) {
        return;
      }
    }
    ::operator delete[](buffer, kPage);
  }

  void Empty() {
    for (auto& slot : slots_) {
      if (std::uint8_t* buffer = slot.exchange(nullptr)) {
        ::operator delete[](buffer, kPage);
      }
    }
  }

  std::size_t Size() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& slot) { return slot.load() != nullptr; }));
  }

 private:
  std::array<std::atomic<std::uint8_t*>, kKept> slots_{};
};

BufferStock stock;

}  // namespace

void BlockReader::GiveBack::operator()(std::uint8_t* p) const { stock.Give(p); }

BlockReader::Buffer BlockReader::TakeBuffer() { return Buffer(stock.Take()); }

void BlockReader::EmptyStock() { stock.Empty(); }

std::size_t BlockReader::StockSize() { return stock.Size(); }

BlockReader::BlockReader(std::uint64_t blockSize, std::uint64_t volumeBytes, std::size_t runsAhead)
    : blockSize_(blockSize),
      volumeBytes_(volumeBytes),
      maxRun_(std::max<std::uint64_t>(kReadAheadBytes / blockSize, 1)),
      runsAhead_(runsAhead) {}

BlockReader::~BlockReader() { Release(); }

void BlockReader::Release() {
  // Each request is cancelled and waited for as it goes, before its buffer.
  pending_.clear();
  current_.reset();
  count_ = 0;
}

std::uint64_t BlockReader::AheadEnd() const {
  return pending_.empty() ? first_ + count_ : pending_.back().first + pending_.back().count;
}

std::uint64_t BlockReader::SpanBytes(std::uint64_t index, std::uint64_t count) const {
  const std::uint64_t begin = index * blockSize_;
  return begin >= volumeBytes_ ? 0 : std::min(count * blockSize_, volumeBytes_ - begin);
}

std::uint64_t BlockReader::RunAllowed(std::uint64_t index, std::uint64_t run) const {
  run = std::clamp<std::uint64_t>(run, 1, maxRun_);
  if (Suspect(index)) {
    return 1;
  }
  if (index < suspectFrom_ && suspectFrom_ - index < run) {
    return suspectFrom_ - index;
  }
  return run;
}

void BlockReader::Adopt(Buffer buffer, std::uint64_t first, std::uint64_t count, std::uint64_t want,
                        std::uint64_t got) {
  if (got >= want) {
    // A block that ends past the volume's end is handed out with zeros there.
    std::memset(buffer.get() + want, 0, count * blockSize_ - want);
  } else {
    // The blocks read whole are good; the others are each read alone when reached, and no
    // run request asks for them again.
    const std::uint64_t whole = got / blockSize_;
    suspectFrom_ = first + whole;
    suspectEnd_ = first + count;
    deadFrom_ = UINT64_MAX;
    count = whole;
  }
  current_ = std::move(buffer);
  first_ = first;
  count_ = count;
}

std::uint64_t BlockReader::ReadNow(ISource& device, std::uint8_t* bytes, std::uint64_t index, std::uint64_t run,
                                   std::uint64_t want) {
  const std::uint64_t offset = index * blockSize_;
  // A run is one request: through the device's overlapped reads it is one attempt, where
  // the device's own reads would try a short answer again and again.
  if (run > 1) {
    if (auto* overlapped = dynamic_cast<OverlappedReads*>(&device)) {
      if (auto read = overlapped->StartRead(bytes, want, offset)) {
        return read->Complete();
      }
    }
  }
  return device.read(bytes, want, offset);
}

const std::uint8_t* BlockReader::ReadAlone(ISource& device, std::uint64_t index) {
  count_ = 0;
  if (!current_) {
    current_ = TakeBuffer();
  }
  const std::uint64_t want = SpanBytes(index, 1);
  const std::uint64_t got = device.read(current_.get(), want, index * blockSize_);
  if (got < want) {
    // Nothing more of this run is read.
    if (!Suspect(index)) {
      suspectFrom_ = index;
      suspectEnd_ = index + 1;
    }
    deadFrom_ = index;
    ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Failed read cluster, position %lu",
                                ntfsparsercore::Low32(index * blockSize_ + got));
    return nullptr;
  }
  Adopt(std::move(current_), index, 1, want, got);
  return Held(index);
}

const std::uint8_t* BlockReader::Block(ISource& device, std::uint64_t index, std::uint64_t run) {
  if (Holds(index)) {
    return Held(index);
  }
  if (Dead(index)) {
    return nullptr;
  }
  // Requests the walk has passed by are not wanted any more.
  while (!pending_.empty() && (pending_.front().first + pending_.front().count <= index ||
                               pending_.front().device != &device)) {
    pending_.pop_front();
  }
  if (!pending_.empty() && pending_.front().first <= index) {
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    const std::uint64_t got = next.read->Complete();
    next.read.reset();
    Adopt(std::move(next.buffer), next.first, next.count, next.want, got);
    if (Holds(index)) {
      return Held(index);
    }
  }
  run = RunAllowed(index, run);
  if (!pending_.empty() && pending_.front().first > index) {
    // Blocks requested ahead are not asked for twice.
    run = std::min(run, pending_.front().first - index);
  }
  if (run == 1) {
    return ReadAlone(device, index);
  }
  Buffer buffer = current_ ? std::move(current_) : TakeBuffer();
  count_ = 0;
  const std::uint64_t want = SpanBytes(index, run);
  const std::uint64_t got = ReadNow(device, buffer.get(), index, run, want);
  Adopt(std::move(buffer), index, run, want, got);
  return Holds(index) ? Held(index) : ReadAlone(device, index);
}

bool BlockReader::Read(ISource& device, std::uint64_t index, std::uint64_t run, void* out) {
  const std::uint8_t* block = Block(device, index, run);
  if (block == nullptr) {
    return false;
  }
  std::memcpy(out, block, blockSize_);
  return true;
}

bool BlockReader::ReadAhead(ISource& device, std::uint64_t index, std::uint64_t run) {
  auto* overlapped = dynamic_cast<OverlappedReads*>(&device);
  if (overlapped == nullptr || pending_.size() >= runsAhead_ || index < AheadEnd() || Suspect(index)) {
    return false;
  }
  run = RunAllowed(index, run);
  const std::uint64_t want = SpanBytes(index, run);
  if (want == 0) {
    return false;
  }
  Pending next;
  next.buffer = TakeBuffer();
  next.read = overlapped->StartRead(next.buffer.get(), want, index * blockSize_);
  if (!next.read) {
    return false;
  }
  next.device = &device;
  next.first = index;
  next.count = run;
  next.want = want;
  pending_.push_back(std::move(next));
  return true;
}

}  // namespace dorvexcore
