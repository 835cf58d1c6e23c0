#include "ntfsparsercore/attributes/readers/CompressedReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ntfsparsercore/attributes/readers/Lznt1.h"
#include "ntfsparsercore/volume/NtfsVolume.h"

namespace ntfsparsercore::attributes::readers {

CompressedReader::CompressedReader(NtfsVolume& volume, std::shared_ptr<PlainAttributeReader> plain,
                                   Attribute attribute)
    : volume_(volume), plain_(std::move(plain)), attribute_(std::move(attribute)) {
  const std::uint64_t cluster = volume_.bytesPerCluster();
  if (attribute_.compressionUnit < 32 && cluster != 0 && cluster <= (kMaxUnitBytes >> attribute_.compressionUnit)) {
    unitBytes_ = cluster << attribute_.compressionUnit;
  }
}

void CompressedReader::forEachUnit(const std::function<bool(const DataRun&)>& visit) {
  const std::uint64_t unit = unitBytes_;
  // The runs as decoded, not cut to the data size: a file that ends inside a compressed
  // unit still has the hole that marks the unit compressed after its end, and cutting it
  // off would make the unit look stored and read its compressed bytes raw.
  std::vector<DataRun> runs = plain_->decodedRuns();
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::uint64_t length = runs[r].length;
    std::uint64_t offset = runs[r].offset;
    std::uint64_t stored = runs[r].storedLength;
    if (length == 0) continue;  // consumed by the unit before it
    while (length >= unit) {
      if (!visit({unit, offset, unit})) return;
      length -= unit;
      stored -= unit;
      if (offset != 0) offset += unit;
    }
    if (length == 0) continue;
    std::uint64_t emitted = length;
    if (r + 1 < runs.size() && runs[r + 1].offset == 0) {
      const std::uint64_t sparse = runs[r + 1].length;
      if (length + sparse < unit) {
        emitted = length + sparse;
        runs[r + 1].length = 0;
      } else {
        emitted = unit;
        runs[r + 1].length = sparse - (unit - length);
      }
    }
    if (!visit({emitted, offset, stored})) return;
  }
}

std::vector<DataRun> CompressedReader::runs() {
  if (unitBytes_ == 0) return plain_->runs();
  // Cut where the lengths reach the data size. A stored unit stays stored (its stored
  // length is cut with it); a compressed one keeps its stored length.
  std::vector<DataRun> units;
  const std::uint64_t size = plain_->size();
  std::uint64_t total = 0;
  forEachUnit([&](const DataRun& unit) {
    if (total >= size) return false;
    DataRun kept = unit;
    kept.length = std::min(unit.length, size - total);
    if (unit.storedLength == unit.length) kept.storedLength = kept.length;
    total += kept.length;
    units.push_back(kept);
    return true;
  });
  return units;
}

std::uint64_t CompressedReader::read(void* buffer, std::uint64_t length, std::uint64_t offset) {
  if (attribute_.resident) return plain_->read(buffer, length, offset);
  const std::uint64_t size = plain_->size();
  if (offset > size || !buffer || unitBytes_ == 0) return 0;
  length = std::min(length, size - offset);
  // The stored bytes of one unit and the unit decompressed; both live for this read only.
  std::unique_ptr<std::uint8_t[]> stored(new (std::nothrow) std::uint8_t[unitBytes_]);
  std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[unitBytes_]);
  if (!stored || !scratch) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  std::uint64_t skip = offset;
  forEachUnit([&](const DataRun& unit) {
    if (done >= length) return false;
    if (unit.length <= skip) {
      skip -= unit.length;
      return true;
    }
    const std::uint64_t n = std::min(length - done, unit.length - skip);
    if (unit.offset == 0) {
      std::memset(out + done, 0, n);
      done += n;
    } else if (unit.storedLength == unit.length) {
      if (skip <= UINT64_MAX - unit.offset) done += volume_.read(out + done, n, unit.offset + skip);
    } else if (unit.storedLength <= unitBytes_ &&
               volume_.read(stored.get(), unit.storedLength, unit.offset) == unit.storedLength) {
      const std::uint64_t produced = DecompressUnit(stored.get(), unit.storedLength, scratch.get(), unitBytes_,
                                                    unit.offset, volume_.bytesPerCluster());
      if (produced > skip) {
        const std::uint64_t copied = std::min(n, produced - skip);
        std::memcpy(out + done, scratch.get() + skip, copied);
        done += copied;
      }
    }
    skip = 0;
    return true;
  });
  return done;
}

}  // namespace ntfsparsercore::attributes::readers
