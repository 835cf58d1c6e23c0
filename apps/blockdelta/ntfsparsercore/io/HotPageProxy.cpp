/*
 * Serves a read in steps of at most one page, each through the slot listed for the page where the
 * step begins. A miss takes over the slot with the oldest tick. pageMap_ leads from page to slot
 * and slotMap_ back from slot to page, so both change together.
 */
#include "ntfsparsercore/io/HotPageProxy.h"

#include <algorithm>
#include <limits>

namespace ntfsparsercore::io {

HotPageProxy::HotPageProxy(std::shared_ptr<ISource> inner, std::uint64_t pageSize, std::uint64_t pageCount)
    : inner_(std::move(inner)), pageSize_(pageSize) {
  pageCount = std::clamp<std::uint64_t>(pageCount, 1, kMaxSlots);
  slots_.reserve(static_cast<std::size_t>(pageCount));
  for (std::uint64_t i = 0; i < pageCount; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    slots_.push_back(std::make_unique<CacheProxy>(inner_, pageSize_));
    pageMap_[i] = slot;
    // Every slot starts out listed under a page it has not loaded; the clock advances before each
    // use, so tick 0 is older than any real use.
    slotMap_[slot] = SlotUse{0, i};
  }
}

std::uint64_t HotPageProxy::size() { return inner_ ? inner_->size() : 0; }

std::uint64_t HotPageProxy::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (length == 0 || buffer == nullptr || pageSize_ == 0) {
    return 0;
  }
  // Keeps offset + done from wrapping past 64 bits.
  length = std::min(length, std::numeric_limits<std::uint64_t>::max() - offset);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t position = offset + done;
    // A step is not cut at the page's end: the slot refills its own unit as it goes.
    const std::uint64_t n = std::min(pageSize_, length - done);
    ++clock_;
    const std::uint64_t page = position / pageSize_;
    std::size_t slot = 0;
    if (auto found = pageMap_.find(page); found != pageMap_.end()) {
      slot = found->second;
      slotMap_[slot].tick = clock_;
    } else {
      // Strictly smaller wins, so among equal ticks the first slot in key order is taken.
      auto victim = slotMap_.begin();
      for (auto it = slotMap_.begin(); it != slotMap_.end(); ++it) {
        if (it->second.tick < victim->second.tick) {
          victim = it;
        }
      }
      slot = victim->first;
      pageMap_.erase(victim->second.page);
      pageMap_[page] = slot;
      victim->second = SlotUse{clock_, page};
    }
    const std::uint64_t step = slots_[slot]->read(out + done, n, position);
    done += step;
    // A short step is continued from where it stopped; only an empty one ends the read.
    if (step == 0) {
      break;
    }
  }
  return done;
}

}  // namespace ntfsparsercore::io
