/*
 * Reads and checks the diff-area header of one volume, then opens store block chains on the same
 * source. The constructor reports a bad header through the error queue and leaves the GUIDs unset,
 * so VolumeProvider tests for an empty storage GUID before using the object.
 */
#include "dorvexcore/vss/VssVolume.h"

#include "dorvexcore/vss/DiffAreaLayout.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"

namespace dorvexcore::vss {

using ntfsparsercore::Low32;
using ntfsparsercore::ReportError;
using ntfsparsercore::io::LoadLe32;
using ntfsparsercore::io::LoadLe64;
namespace L = layout;

VssVolume::VssVolume(std::shared_ptr<ntfsparsercore::io::ISource> source) : source_(std::move(source)) {
  std::uint8_t header[L::kVolumeHeaderSize];
  if (!source_ || source_->read(header, sizeof header, L::kVolumeHeaderOffset) != sizeof header) {
    ReportError(ntfsparsercore::kErrorIo, "Failed to read vss volume header");
    return;
  }
  if (Guid::FromBytes(header + L::kVolumeHeaderIdentifier) != VssIdentifierGuid()) {
    ReportError(ntfsparsercore::kErrorDiffArea, "Invalid vss volume guid");
    return;
  }
  const std::uint64_t own = LoadLe64(header + L::kVolumeHeaderOwnOffset);
  if (own != L::kVolumeHeaderOffset) {
    ReportError(ntfsparsercore::kErrorDiffArea, "Unexpected volume header offset. Actual(%lu)", Low32(own));
    return;
  }
  const std::uint32_t type = LoadLe32(header + L::kVolumeHeaderRecordType);
  if (type != L::kVolumeHeaderType) {
    ReportError(ntfsparsercore::kErrorDiffArea, "Unexpected volume header record type. Actual(%u)", type);
    return;
  }
  // Assigned only after every check has passed, so a rejected header leaves none of its values
  // behind.
  catalogOffset_ = LoadLe64(header + L::kVolumeHeaderCatalog);
  volumeGuid_ = Guid::FromBytes(header + L::kVolumeHeaderVolumeGuid);
  storageGuid_ = Guid::FromBytes(header + L::kVolumeHeaderStorageGuid);
}

// The chain is walked during construction, so each call reads from the device. The pointer is
// never null; a bad chain shows in the record's ChainState and in reads returning 0.
std::shared_ptr<VssRecord> VssVolume::OpenRecord(std::uint64_t offset) const {
  return std::make_shared<VssRecord>(source_, offset);
}

std::uint64_t VssVolume::SourceSize() const { return source_ ? source_->size() : 0; }

}  // namespace dorvexcore::vss
