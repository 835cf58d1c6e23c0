#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ntfsparsercore/io/CacheProxy.h"
#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore::io {

// A page cache of many one-page CacheProxy slots over one inner source, with
// least-recently-used replacement. At most page count x page size bytes are held; slot
// buffers are allocated on first use.
class HotPageProxy : public ISource {
 public:
  // Slots made at most, whatever the page count: the page size may come from disk (a
  // cluster size), and a tiny one must not turn a cache budget into millions of slots.
  static constexpr std::uint64_t kMaxSlots = 131072;

  // A page count of 0 gives one slot.
  HotPageProxy(std::shared_ptr<ISource> inner, std::uint64_t pageSize, std::uint64_t pageCount);

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override;

  std::uint64_t PageSize() const { return pageSize_; }
  std::size_t SlotCount() const { return slots_.size(); }
  // Whether some slot is listed under this page number.
  bool HoldsPage(std::uint64_t page) const { return pageMap_.count(page) != 0; }

 private:
  struct SlotUse {
    std::uint64_t tick = 0;
    std::uint64_t page = 0;
  };

  // Slots are named by their index in slots_, which also orders the slot map.
  std::vector<std::unique_ptr<CacheProxy>> slots_;
  std::map<std::uint64_t, std::size_t> pageMap_;
  std::map<std::size_t, SlotUse> slotMap_;
  std::shared_ptr<ISource> inner_;
  std::uint64_t clock_ = 0;
  std::uint64_t pageSize_;
};

}  // namespace ntfsparsercore::io
