/*
 * Reads one or two store bitmaps from the diff area and turns them into two masks that callers
 * merge into a bitmap of their own. LoadStoreBitmaps has to succeed first; until then both merges
 * leave the target unchanged. The masks are replaced together at the end of a load, so a failed
 * load keeps the earlier ones.
 */
#include "dorvexcore/blocks/BitMapProcessor.h"

#include <algorithm>

#include "ntfsparsercore/errors/ErrorQueue.h"

namespace dorvexcore {

namespace {

// Store bitmaps cover whole bytes of eight units: the volume size shifted right by 17.
constexpr unsigned kStoreBitmapByteShift = 17;

std::unique_ptr<BitMap> ReadStoreBitmap(const vss::VssVolume& storage, std::uint64_t offset,
                                        std::uint64_t volumeSize) {
  // A 1 GiB volume gives 8192 bytes, that is 65536 units. A short read counts as a failure, so no
  // partly filled map gets out.
  auto map = std::make_unique<BitMap>(volumeSize >> kStoreBitmapByteShift);
  auto record = storage.OpenRecord(offset);
  if (!record || record->ReadStream(map->Data(), map->ByteCount(), 0) != map->ByteCount()) {
    return nullptr;
  }
  return map;
}

void OrInto(const BitMap* source, BitMap* target) {
  if (!source || !target) {
    return;
  }
  // Both maps count units from 0 in the same bit order, so whole bytes can be merged.
  const std::uint64_t common = std::min(source->ByteCount(), target->ByteCount());
  for (std::uint64_t i = 0; i < common; ++i) {
    target->Data()[i] |= source->Data()[i];
  }
}

}  // namespace

void BitMapProcessor::OrFirstInto(BitMap* target) const { OrInto(first_.get(), target); }

void BitMapProcessor::OrSecondInto(BitMap* target) const { OrInto(second_.get(), target); }

bool BitMapProcessor::LoadStoreBitmaps(const vss::VssVolume* storage, const vss::Snapshot* first,
                                       const vss::Snapshot* last) {
  using ntfsparsercore::ReportError;
  if (!last || !storage) {
    return false;
  }
  auto current = ReadStoreBitmap(*storage, last->CurrentBitmapOffset(), last->VolumeSize());
  if (!current) {
    ReportError(ntfsparsercore::kErrorIo, "Read last vss-bitmap data failed");
    return false;
  }
  std::unique_ptr<BitMap> earlier;
  bool hasEarlier = true;
  // Without a separate first snapshot, the last one's own previous bitmap serves; offset 0 means
  // there is none, which is no error.
  if (first && first != last) {
    earlier = ReadStoreBitmap(*storage, first->CurrentBitmapOffset(), first->VolumeSize());
  } else if (last->PreviousBitmapOffset() != 0) {
    earlier = ReadStoreBitmap(*storage, last->PreviousBitmapOffset(), last->VolumeSize());
  } else {
    hasEarlier = false;
  }
  if (hasEarlier && !earlier) {
    ReportError(ntfsparsercore::kErrorIo, "Read first vss-bitmap data failed");
    return false;
  }
  if (earlier) {
    // AndNot needs the earlier map as read, so it comes before Invert. With current 0110 and
    // earlier 0011, the first mask is 0001 and the second 1100.
    current->AndNot(*earlier);
    earlier->Invert();
  } else {
    current->Invert();
  }
  first_ = std::move(current);
  second_ = std::move(earlier);
  return true;
}

}  // namespace dorvexcore
