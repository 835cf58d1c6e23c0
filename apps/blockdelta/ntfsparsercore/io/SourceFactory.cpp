/*
 * Puts a one-unit cache in front of a source, answering a missing source or zero unit size with
 * null.
 */
#include "ntfsparsercore/io/SourceFactory.h"

#include "ntfsparsercore/io/CacheProxy.h"

namespace ntfsparsercore::io {

std::shared_ptr<ISource> SourceFactory::wrap(std::shared_ptr<ISource> source, std::uint64_t unitSize) {
  if (!source || unitSize == 0) {
    return nullptr;
  }
  return std::make_shared<CacheProxy>(std::move(source), unitSize);
}

}  // namespace ntfsparsercore::io
