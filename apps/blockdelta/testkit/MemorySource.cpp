#include "testkit/MemorySource.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace blockdelta::testkit {

class MemorySource::Pending : public ntfsparsercore::io::PendingRead {
 public:
  Pending(MemorySource& source, void* buffer, std::uint64_t length, std::uint64_t offset)
      : source_(source), buffer_(buffer), length_(length), offset_(offset) {}
  ~Pending() override {
    if (!done_) {
      std::lock_guard lock(source_.mutex_);
      --source_.outstanding;
      ++source_.cancelled;
    }
  }

  std::uint64_t Complete() override {
    std::lock_guard lock(source_.mutex_);
    done_ = true;
    --source_.outstanding;
    return source_.Copy(buffer_, length_, offset_);
  }

 private:
  MemorySource& source_;
  void* buffer_;
  std::uint64_t length_;
  std::uint64_t offset_;
  bool done_ = false;
};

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
  const std::uint64_t n = std::min({length, bytes_.size() - offset, maxPerRead, failFrom - offset});
  std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(n));
  return n;
}

std::uint64_t MemorySource::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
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
  auto pending = std::make_unique<Pending>(*this, buffer, length, offset);
  mostOutstanding = std::max(mostOutstanding, ++outstanding);
  return pending;
}

}  // namespace blockdelta::testkit
