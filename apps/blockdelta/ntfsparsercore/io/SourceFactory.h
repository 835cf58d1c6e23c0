#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore::io {

// The one place where the library opens a path as a byte source and puts a one-unit
// cache in front of a source. Tests derive from it to hand out sources of their own.
class SourceFactory {
 public:
  // Opens a file, volume or shadow-copy device by its path, passed to the system as it is.
  // On failure reports code 1 "Open file(%s) failed - %d." and returns nothing.
  virtual std::shared_ptr<ISource> open(const std::string& path);
  // A CacheProxy of `unitSize` bytes over `source`, which the proxy takes over; nothing
  // when the source is missing or the unit size is 0.
  virtual std::shared_ptr<ISource> wrap(std::shared_ptr<ISource> source, std::uint64_t unitSize);
  virtual ~SourceFactory() = default;
};

}  // namespace ntfsparsercore::io
