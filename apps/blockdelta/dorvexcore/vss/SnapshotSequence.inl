// Template parts of SnapshotSequence.h.
#include <vector>

#include "dorvexcore/vss/DiffAreaLayout.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/LittleEndian.h"

namespace dorvexcore::vss {

template <class Visit>
bool ReadBlockList(VssRecord& record, Visit&& visit) {
  std::uint8_t entry[layout::kIndexRecordSize];
  for (std::uint64_t offset = 0; record.ReadStream(entry, sizeof entry, offset) == sizeof entry;
       offset += layout::kIndexRecordSize) {
    IndexRecord index;
    index.volumeOffset = ntfsparsercore::io::LoadLe64(entry + 0);
    index.relativeOffset = ntfsparsercore::io::LoadLe64(entry + 8);
    index.flags = ntfsparsercore::io::LoadLe32(entry + 24);
    visit(index);
  }
  ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Failed to read index record");
  return record.ChainState() == VssRecord::Chain::Complete && !record.PageReadFailed();
}

template <class Bits>
bool MarkBlockList(VssRecord& record, Bits& target, BlockListMode mode) {
  const std::uint64_t bitCount = target.BitCount();
  // Mode 1 keeps its own record of the units seen, as large as the target.
  std::vector<std::uint8_t> seen;
  if (mode == BlockListMode::Relisted) {
    seen.assign(static_cast<std::size_t>((bitCount + 7) / 8), 0);
  }
  return ReadBlockList(record, [&](const IndexRecord& index) {
    if ((index.flags & layout::kIndexFlagSkip) != 0 || (index.volumeOffset == 0 && index.relativeOffset == 0)) {
      return;
    }
    const std::uint64_t unit = index.volumeOffset >> layout::kUnitShift;
    if (mode == BlockListMode::AllListed) {
      target.Set(unit);
      return;
    }
    if (unit >= bitCount) {
      return;
    }
    std::uint8_t& byte = seen[static_cast<std::size_t>(unit / 8)];
    const auto mask = static_cast<std::uint8_t>(1u << (unit % 8));
    if ((byte & mask) == 0) {
      byte |= mask;
    } else if (!target.Test(unit) && (index.flags & layout::kIndexFlagCounts) != 0) {
      target.Set(unit);
    }
  });
}

}  // namespace dorvexcore::vss
