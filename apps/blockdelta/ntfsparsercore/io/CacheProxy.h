#pragma once

#include <cstdint>
#include <memory>

#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore::io {

// Holds one unit of its inner source: the unit-size bytes that begin at a multiple of the
// unit size. A missing unit is read whole, so a final partial unit of the inner source is
// never served. Whole units that a request covers and the cache does not hold are read in
// one request straight into the caller's buffer; the partial units at the request's ends go
// through the cache. When such a request comes back short, the first unit missing is the
// one reported and is not asked for again. The buffer is allocated on first use.
class CacheProxy : public ISource {
 public:
  CacheProxy(std::shared_ptr<ISource> inner, std::uint64_t unitSize);

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override;

  std::uint64_t UnitSize() const { return unitSize_; }
  // The source beneath the cache, for readers of large aligned spans that gain nothing from it.
  const std::shared_ptr<ISource>& Inner() const { return inner_; }

 private:
  std::shared_ptr<ISource> inner_;
  std::unique_ptr<std::uint8_t[]> unit_;
  bool holdsUnit_ = false;
  std::uint64_t unitStart_ = 0;
  std::uint64_t unitSize_;
};

}  // namespace ntfsparsercore::io
