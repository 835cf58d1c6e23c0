#include "ntfsparsercore/io/CacheProxy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace ntfsparsercore::io {

namespace {

// A device may want its destination aligned; the unit buffer is at least this well aligned,
// so a caller's buffer that is not goes through the unit buffer as before.
constexpr std::uintptr_t kDirectAlignment = 16;

}  // namespace

CacheProxy::CacheProxy(std::shared_ptr<ISource> inner, std::uint64_t unitSize)
    : inner_(std::move(inner)), unitSize_(unitSize) {}

std::uint64_t CacheProxy::size() { return inner_ ? inner_->size() : 0; }

std::uint64_t CacheProxy::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (length == 0 || buffer == nullptr || !inner_ || unitSize_ == 0) {
    return 0;
  }
  // Nothing lies past the last byte offset a 64-bit position can name.
  length = std::min(length, std::numeric_limits<std::uint64_t>::max() - offset);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t position = offset + done;
    if (!unit_) {
      // The unit size may come from disk (a cluster size): an impossible size fails the read
      // instead of the process.
      if (unitSize_ > std::numeric_limits<std::size_t>::max()) {
        ReportError(kErrorIo, "Failed read cluster, position %lu", Low32(position));
        return done;
      }
      unit_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(unitSize_)]);
      if (!unit_) {
        ReportError(kErrorIo, "Failed read cluster, position %lu", Low32(position));
        return done;
      }
      holdsUnit_ = false;
    }
    const bool held = holdsUnit_ && position >= unitStart_ && position - unitStart_ < unitSize_;
    const std::uint64_t whole = (length - done) / unitSize_ * unitSize_;
    if (!held && position % unitSize_ == 0 && whole != 0 &&
        reinterpret_cast<std::uintptr_t>(out + done) % kDirectAlignment == 0) {
      // Whole units go from the source straight to the caller in one request; only the
      // partial units at either end pass through the unit buffer.
      const std::uint64_t got = inner_->read(out + done, whole, position);
      const std::uint64_t kept = std::min(got, whole) / unitSize_ * unitSize_;
      if (kept != 0) {
        // The cache ends holding the last unit passed, as if the units had gone through it.
        std::memcpy(unit_.get(), out + done + kept - unitSize_, static_cast<std::size_t>(unitSize_));
        unitStart_ = position + kept - unitSize_;
        holdsUnit_ = true;
        done += kept;
      }
      if (kept != whole) {
        // The source has had its tries at the unit that came back short (a device retries
        // a short answer itself): asking for that unit again alone would repeat them all.
        ReportError(kErrorIo, "Failed read cluster, position %lu", Low32(offset + done));
        return done;
      }
      continue;
    }
    if (!held) {
      unitStart_ = position - position % unitSize_;
      if (inner_->read(unit_.get(), unitSize_, unitStart_) != unitSize_) {
        holdsUnit_ = false;
        ReportError(kErrorIo, "Failed read cluster, position %lu", Low32(position));
        return done;
      }
      holdsUnit_ = true;
    }
    const std::uint64_t within = position - unitStart_;
    const std::uint64_t n = std::min(length - done, unitSize_ - within);
    if (n == 0) {
      break;
    }
    std::memcpy(out + done, unit_.get() + within, static_cast<std::size_t>(n));
    done += n;
  }
  return done;
}

}  // namespace ntfsparsercore::io
