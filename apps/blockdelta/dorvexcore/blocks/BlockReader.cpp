#include "dorvexcore/blocks/BlockReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore {

namespace {

using ntfsparsercore::io::ISource;
using ntfsparsercore::io::OverlappedReads;

constexpr std::align_val_t kPage{4096};
constexpr std::uint64_t kLost = UINT64_MAX;

// Buffers given back by readers, kept for the next ones: fresh memory is touched page by
// page on its first read, which costs about as much as reading a small walk's blocks. As
// many are kept as a compare walk's two readers use. Handles on different threads may give
// and take at once, so each slot is taken and filled by one atomic exchange: no lock. Its
// destructor is trivial, so nothing of it runs at process exit.
class BufferStock {
 public:
  static constexpr std::size_t kKept = 2;

  std::uint8_t* Take() {
    for (auto& slot : slots_) {
      if (std::uint8_t* buffer = slot.exchange(nullptr)) {
        return buffer;
      }
    }
    return static_cast<std::uint8_t*>(::operator new[](BlockReader::kInFlightBytes, kPage));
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
std::atomic<std::uint64_t> readsGivenUp{0};
std::atomic<std::uint64_t> buffersLeftBehind{0};
// The first buffers left to the system, held here for good so that the process still points
// at them (a leak checker then sees memory held on purpose, not lost).
std::array<std::atomic<std::uint8_t*>, 16> leftBehind{};

void LeaveBehind(std::uint8_t* buffer) {
  ++buffersLeftBehind;
  for (auto& slot : leftBehind) {
    std::uint8_t* none = nullptr;
    if (slot.compare_exchange_strong(none, buffer)) {
      return;
    }
  }
}

}  // namespace

void BlockReader::GiveBack::operator()(std::uint8_t* p) const { stock.Give(p); }

void BlockReader::EmptyStock() { stock.Empty(); }

std::size_t BlockReader::StockSize() { return stock.Size(); }

std::uint64_t BlockReader::ReadsGivenUp() { return readsGivenUp.load(); }

std::uint64_t BlockReader::BuffersLeftBehind() { return buffersLeftBehind.load(); }

BlockReader::BlockReader(ISource& device, std::uint64_t blockSize, std::uint64_t volumeBytes, std::size_t runsAhead)
    : device_(device),
      overlapped_(dynamic_cast<OverlappedReads*>(&device)),
      blockSize_(blockSize),
      volumeBytes_(volumeBytes),
      maxRun_(std::max<std::uint64_t>(kReadAheadBytes / blockSize, 1)),
      runsAhead_(overlapped_ != nullptr ? std::min(runsAhead, kRunsAhead) : 0) {}

BlockReader::~BlockReader() { Release(); }

std::size_t BlockReader::TakeSlot() {
  if (!buffer_) {
    if (bufferLost_) {
      return kNoSlot;
    }
    buffer_ = Buffer(stock.Take());
    freeSlots_ = (1u << kSlots) - 1;
  }
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if ((freeSlots_ & (1u << slot)) != 0) {
      freeSlots_ &= ~(1u << slot);
      return slot;
    }
  }
  return kNoSlot;
}

std::size_t BlockReader::FreeSlots() const {
  if (!buffer_) {
    return bufferLost_ ? 0 : kSlots;
  }
  std::size_t n = 0;
  for (std::size_t slot = 0; slot < kSlots; ++slot) n += (freeSlots_ >> slot) & 1u;
  return n;
}

std::size_t BlockReader::SlotForNow() {
  count_ = 0;
  const std::size_t slot = current_;
  current_ = kNoSlot;
  return slot != kNoSlot ? slot : TakeSlot();
}

void BlockReader::LoseBuffer() {
  ++readsGivenUp;
  bufferLost_ = true;
}

std::uint64_t BlockReader::Outcome(ntfsparsercore::io::PendingRead& read) {
  const std::uint64_t got = read.Complete();
  if (read.GivenUp()) {
    LoseBuffer();
    return kLost;
  }
  return got;
}

void BlockReader::Settle(std::size_t n, ntfsparsercore::io::PendingRead::Deadline deadline) {
  for (std::size_t k = 0; k < n; ++k) {
    Pending& dropped = pending_[k];
    dropped.read->Settle(deadline);
    if (dropped.read->GivenUp()) {
      LoseBuffer();
    } else {
      freeSlots_ |= 1u << dropped.slot;
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void BlockReader::Drop(std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    pending_[k].read->Cancel();
  }
  // The walk goes on: a request the device keeps after its cancel is still being served, and
  // is waited for as long as one the walk needs.
  for (std::size_t k = 0; k < n; ++k) {
    Pending& dropped = pending_[k];
    if (Outcome(*dropped.read) != kLost) {
      freeSlots_ |= 1u << dropped.slot;
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void BlockReader::Cancel() {
  if (cancelled_ || pending_.empty()) {
    return;
  }
  for (auto& next : pending_) {
    next.read->Cancel();
  }
  cancelDeadline_ = std::chrono::steady_clock::now() + overlapped_->CancelGrace();
  cancelled_ = true;
}

void BlockReader::Release() {
  Cancel();
  if (cancelled_) {
    Settle(pending_.size(), cancelDeadline_);
    cancelled_ = false;
  }
  current_ = kNoSlot;
  count_ = 0;
  if (bufferLost_ && buffer_) {
    // The system may still write into it: it is neither freed nor given to another reader.
    LeaveBehind(buffer_.release());
  }
  buffer_.reset();
  bufferLost_ = false;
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
  if (fault_.Contains(index)) {
    return 1;
  }
  if (index < fault_.from && fault_.from - index < run) {
    return fault_.from - index;
  }
  return run;
}

void BlockReader::Adopt(std::size_t slot, std::uint64_t first, std::uint64_t count, std::uint64_t want,
                        std::uint64_t got) {
  if (current_ != kNoSlot) {
    freeSlots_ |= 1u << current_;
  }
  if (got >= want) {
    // A block that ends past the volume's end is handed out with zeros there.
    std::memset(Slot(slot) + want, 0, count * blockSize_ - want);
  } else {
    // The blocks read whole are good; the others are each read alone when reached, and no
    // run request asks for them again.
    const std::uint64_t whole = got / blockSize_;
    fault_ = FaultSpan{first + whole, first + count, false};
    count = whole;
  }
  current_ = slot;
  first_ = first;
  count_ = count;
}

std::uint64_t BlockReader::ReadNow(std::size_t slot, std::uint64_t index, std::uint64_t run, std::uint64_t want) {
  const std::uint64_t offset = index * blockSize_;
  // A run is one request: through the device's overlapped reads it is one attempt, where
  // the device's own reads would try a short answer again and again.
  if (run > 1 && overlapped_ != nullptr) {
    if (auto read = overlapped_->StartRead(Slot(slot), want, offset)) {
      return Outcome(*read);
    }
  }
  return device_.read(Slot(slot), want, offset);
}

const std::uint8_t* BlockReader::NoSlot(std::uint64_t index) {
  // Only after requests were given up: the device keeps them, and this one would be no better.
  ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Failed read cluster, position %lu",
                              ntfsparsercore::Low32(index * blockSize_));
  return nullptr;
}

const std::uint8_t* BlockReader::ReadAlone(std::uint64_t index) {
  const std::size_t slot = SlotForNow();
  if (slot == kNoSlot) {
    return NoSlot(index);
  }
  const std::uint64_t want = SpanBytes(index, 1);
  const std::uint64_t got = device_.read(Slot(slot), want, index * blockSize_);
  if (got < want) {
    freeSlots_ |= 1u << slot;
    // Nothing more of this run is read.
    if (!fault_.Contains(index)) {
      fault_.end = index + 1;
    }
    fault_.from = index;
    fault_.dead = true;
    ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Failed read cluster, position %lu",
                                ntfsparsercore::Low32(index * blockSize_ + got));
    return nullptr;
  }
  Adopt(slot, index, 1, want, got);
  return Held(index);
}

const std::uint8_t* BlockReader::Block(std::uint64_t index, std::uint64_t run) {
  if (Holds(index)) {
    return Held(index);
  }
  if (fault_.dead && fault_.Contains(index)) {
    return nullptr;
  }
  // Requests the walk has passed by are not wanted any more.
  std::size_t passed = 0;
  while (passed < pending_.size() && pending_[passed].first + pending_[passed].count <= index) {
    ++passed;
  }
  Drop(passed);
  if (!pending_.empty() && pending_.front().first <= index) {
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    const std::uint64_t got = Outcome(*next.read);
    next.read.reset();
    if (got == kLost) {
      fault_ = FaultSpan{next.first, next.first + next.count, false};
    } else {
      Adopt(next.slot, next.first, next.count, next.want, got);
      if (Holds(index)) {
        return Held(index);
      }
    }
  }
  run = RunAllowed(index, run);
  if (!pending_.empty() && pending_.front().first > index) {
    // Blocks requested ahead are not asked for twice.
    run = std::min(run, pending_.front().first - index);
  }
  if (run == 1) {
    return ReadAlone(index);
  }
  const std::size_t slot = SlotForNow();
  if (slot == kNoSlot) {
    return NoSlot(index);
  }
  const std::uint64_t want = SpanBytes(index, run);
  const std::uint64_t got = ReadNow(slot, index, run, want);
  if (got == kLost) {
    fault_ = FaultSpan{index, index + run, false};
  } else {
    Adopt(slot, index, run, want, got);
  }
  return Holds(index) ? Held(index) : ReadAlone(index);
}

bool BlockReader::ReadAhead(std::uint64_t index, std::uint64_t run) {
  if (pending_.size() >= runsAhead_ || index < AheadEnd() || fault_.Contains(index)) {
    return false;
  }
  // One slot stays for the read the walk may have to make now; only requests given up can
  // take it away.
  if (FreeSlots() + (current_ != kNoSlot ? 1 : 0) < 2) {
    return false;
  }
  run = RunAllowed(index, run);
  const std::uint64_t want = SpanBytes(index, run);
  if (want == 0) {
    return false;
  }
  Pending& next = pending_.emplace_back();
  next.slot = kNoSlot;
  try {
    next.slot = TakeSlot();
    next.read = overlapped_->StartRead(Slot(next.slot), want, index * blockSize_);
  } catch (...) {
    if (next.slot != kNoSlot) freeSlots_ |= 1u << next.slot;
    pending_.pop_back();
    throw;
  }
  if (!next.read) {
    freeSlots_ |= 1u << next.slot;
    pending_.pop_back();
    return false;
  }
  next.first = index;
  next.count = run;
  next.want = want;
  return true;
}

}  // namespace dorvexcore
