#pragma once

#include <cstdint>
#include <vector>

#include "ntfsparsercore/attributes/Attribute.h"
#include "ntfsparsercore/attributes/readers/IReader.h"
#include "ntfsparsercore/layout/NtfsLayout.h"

namespace ntfsparsercore {
class NtfsVolume;
}

namespace ntfsparsercore::attributes::readers {

// Resident data from the FILE record, non-resident data through the run lists of all the
// attribute's extents; sparse runs read as zeros.
class PlainAttributeReader : public IReader {
 public:
  PlainAttributeReader(NtfsVolume& volume, Attribute attribute);

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override;
  std::uint64_t size() override { return attribute_.dataSize; }
  // The runs, cut where their lengths reach the data size.
  std::vector<DataRun> runs() override;

  // The runs as the run lists give them, not cut.
  std::vector<DataRun> decodedRuns() const;

 private:
  NtfsVolume& volume_;
  Attribute attribute_;
};

// Decodes one extent's run list, as read through `read` from offset 0. A list ends at a
// 0 header byte, at a field wider than 8 bytes, or at a cluster number or length that does
// not fit 64-bit byte offsets.
template <typename ReadFn>
void DecodeRunList(ReadFn read, std::uint64_t bytesPerCluster, std::vector<DataRun>& out);

}  // namespace ntfsparsercore::attributes::readers

#include "ntfsparsercore/attributes/readers/RunList.inl"
