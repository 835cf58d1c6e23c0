#pragma once

#include <cstdint>
#include <memory>

#include "ntfsparsercore/io/ISource.h"

namespace ntfsparsercore {

// A source whose size is rounded up to whole clusters, the bytes past its end reading as
// zeros. The master file table's data need not end on a cluster boundary, and its page
// cache serves whole pages only: without the padding the records in its last, partial
// cluster could never be read.
class ClusterPaddedSource : public io::ISource {
 public:
  ClusterPaddedSource(std::shared_ptr<io::ISource> inner, std::uint64_t clusterBytes);

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override { return padded_; }

 private:
  std::shared_ptr<io::ISource> inner_;
  std::uint64_t innerSize_;
  std::uint64_t padded_;
};

}  // namespace ntfsparsercore
