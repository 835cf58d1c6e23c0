#pragma once

#include <cstdint>
#include <memory>

#include "dorvexcore/vss/Guid.h"
#include "dorvexcore/vss/VssRecord.h"
#include "ntfsparsercore/io/ISource.h"

namespace dorvexcore::vss {

// A volume seen through its diff-area volume header. A missing source or a header that
// fails a check leaves catalog offset 0 and both GUIDs empty: the object is still made, and
// its user rejects it by its empty storage GUID.
class VssVolume {
 public:
  explicit VssVolume(std::shared_ptr<ntfsparsercore::io::ISource> source);
  virtual ~VssVolume() = default;

  virtual std::uint64_t CatalogOffset() const { return catalogOffset_; }
  virtual Guid VolumeGuid() const { return volumeGuid_; }
  virtual Guid StorageGuid() const { return storageGuid_; }
  // The chain of store blocks that starts at `offset` on this volume.
  virtual std::shared_ptr<VssRecord> OpenRecord(std::uint64_t offset) const;
  virtual std::uint64_t SourceSize() const;

  const std::shared_ptr<ntfsparsercore::io::ISource>& Source() const { return source_; }

 private:
  std::shared_ptr<ntfsparsercore::io::ISource> source_;
  std::uint64_t catalogOffset_ = 0;
  Guid volumeGuid_;
  Guid storageGuid_;
};

}  // namespace dorvexcore::vss
