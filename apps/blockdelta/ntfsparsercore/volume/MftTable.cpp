#include "ntfsparsercore/volume/MftTable.h"

#include <set>

#include "ntfsparsercore/attributes/readers/ReadersFactory.h"
#include "ntfsparsercore/volume/MftRecord.h"

namespace ntfsparsercore {

MftTable::MftTable(NtfsVolume& volume, std::shared_ptr<io::ISource> source, std::uint64_t baseOffset,
                   std::uint64_t recordSize)
    : volume_(volume),
      source_(std::move(source)),
      readers_(std::make_shared<attributes::readers::ReadersFactory>(volume)),
      baseOffset_(baseOffset),
      recordSize_(recordSize) {}

std::shared_ptr<MftRecord> MftTable::record(std::uint64_t number, bool followBase) {
  // Base references come from disk; a chain that comes back to a record already seen ends
  // at the record where it turned back.
  std::set<std::uint64_t> seen;
  for (;;) {
    std::uint64_t scaled = 0;
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(recordSize_, number, &scaled) ||
        __builtin_add_overflow(scaled, baseOffset_, &offset)) {
      offset = UINT64_MAX;  // past every source: reads as a record that cannot be read
    }
    auto record = std::make_shared<MftRecord>(shared_from_this(), number, offset);
    const std::uint64_t base = record->baseRecord();
    seen.insert(number);
    if (!followBase || base == 0 || base == number || seen.count(base) != 0) {
      return record;
    }
    number = base;
  }
}

}  // namespace ntfsparsercore
