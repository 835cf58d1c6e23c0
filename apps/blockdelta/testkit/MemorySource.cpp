/*
 * Serves reads from a byte vector, either in one call through read or in two steps, where
 * StartRead counts the request and hands out a Pending that fetches its bytes later. A Pending
 * ends delivered, cancelled or given up. Both paths share Count and Copy, which take no lock
 * themselves and rely on the caller holding mutex_. Waits are slept through without that lock, so
 * a second thread can read meanwhile.
 */
#include "testkit/MemorySource.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace blockdelta::testkit {

class MemorySource::Pending : public ntfsparsercore::io::PendingRead {
 public:
  Pending(MemorySource& source, void* buffer, std::uint64_t length, std::uint64_t offset)
      : source_(source),
        buffer_(buffer),
        length_(length),
        offset_(offset),
        answerAt_(source.answerAfter.count() > 0 ? Clock::now() + source.answerAfter : Clock::time_point{}) {}
  ~Pending() override {
    // An honoured cancel sets done_, so Settle returns at once; otherwise the destructor waits up
    // to the grace.
    if (!done_) {
      Cancel();
      Settle(Clock::now() + source_.grace);
    }
  }

  std::uint64_t Complete() override {
    if (done_) {
      return delivered_;
    }
    if (source_.stalled || Late()) {
      // Its time-out, its cancel and its grace.
      const auto timedOut = Clock::now() + source_.timeout;
      if (Late() && answerAt_ <= timedOut) {
        std::this_thread::sleep_until(answerAt_);
        return Deliver();
      }
      std::this_thread::sleep_until(timedOut);
      // Cancel does nothing for a stalled or late request, so Settle decides. With timeout 10 ms,
      // grace 20 ms and an answer due at 25 ms, a Complete called at the start still delivers; due
      // at 50 ms, it gives up at about 30 ms and returns 0.
      Cancel();
      return Settle(Clock::now() + source_.grace);
    }
    return Deliver();
  }

  void Cancel() override {
    if (done_ || source_.stalled || Late()) {
      return;
    }
    std::lock_guard lock(source_.mutex_);
    done_ = true;
    --source_.outstanding;
    ++source_.cancelled;
  }

  std::uint64_t Settle(Deadline deadline) override {
    if (done_) {
      return delivered_;
    }
    if (Late() && answerAt_ <= deadline) {
      std::this_thread::sleep_until(answerAt_);
      return Deliver();
    }
    std::this_thread::sleep_until(deadline);
    // The request still counts as outstanding, and its buffer has to stay alive for as long as
    // WriteLate may be called.
    std::lock_guard lock(source_.mutex_);
    done_ = true;
    givenUp_ = true;
    ++source_.givenUp;
    source_.lateWrites.push_back({buffer_, length_});
    return 0;
  }

  bool GivenUp() const override { return givenUp_; }

 private:
  using Clock = std::chrono::steady_clock;

  bool Late() const { return answerAt_ != Clock::time_point{}; }

  std::uint64_t Deliver() {
    std::lock_guard lock(source_.mutex_);
    done_ = true;
    --source_.outstanding;
    delivered_ = source_.Copy(buffer_, length_, offset_);
    return delivered_;
  }

  MemorySource& source_;
  void* buffer_;
  std::uint64_t length_;
  std::uint64_t offset_;
  Clock::time_point answerAt_;
  bool done_ = false;
  bool givenUp_ = false;
  std::uint64_t delivered_ = 0;
};

void MemorySource::WriteLate() {
  std::lock_guard lock(mutex_);
  for (const auto& late : lateWrites) {
    std::memset(late.buffer, 0x5a, static_cast<std::size_t>(late.length));
  }
}

void MemorySource::Count(std::uint64_t length, std::uint64_t offset) {
  ++reads;
  offsetsRead.push_back(offset);
  lengthsRead.push_back(length);
  if (offset % sectorSize != 0 || length % sectorSize != 0) {
    ++misaligned;
  }
}

std::uint64_t MemorySource::Copy(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (offset % sectorSize != 0 || length % sectorSize != 0 || offset >= bytes_.size() || offset >= failFrom) {
    return 0;
  }
  // offset is below both limits here, so neither subtraction wraps: 100 bytes with failFrom 80,
  // reading 32 from 64, gives min(32, 36, 16) = 16.
  const std::uint64_t n = std::min({length, bytes_.size() - offset, maxPerRead, failFrom - offset});
  std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(n));
  return n;
}

std::uint64_t MemorySource::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (answerAfter.count() > 0 && !stalled) {
    std::this_thread::sleep_for(answerAfter);
  }
  if (stalled) {
    // A device's own read gives its request up after its time-out and the grace, the memory
    // it read into being its own (SystemFile's landing memory): nothing of the caller's is
    // left behind.
    std::this_thread::sleep_for(timeout + grace);
    std::lock_guard lock(mutex_);
    Count(length, offset);
    ++givenUp;
    return 0;
  }
  std::lock_guard lock(mutex_);
  Count(length, offset);
  return Copy(buffer, length, offset);
}

std::unique_ptr<ntfsparsercore::io::PendingRead> MemorySource::StartRead(void* buffer, std::uint64_t length,
                                                                         std::uint64_t offset) {
  if (throwOnStart) {
    throw std::bad_alloc();
  }
  if (!overlapped) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  Count(length, offset);
  ++started;
  // Pending's constructor takes no lock, which matters as mutex_ is held here and is not
  // recursive.
  auto pending = std::make_unique<Pending>(*this, buffer, length, offset);
  mostOutstanding = std::max(mostOutstanding, ++outstanding);
  return pending;
}

}  // namespace blockdelta::testkit
