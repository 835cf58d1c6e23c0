#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dorvexcore/vss/Snapshot.h"
#include "dorvexcore/vss/VssVolume.h"
#include "dorvexcore/vss/api/ContextHolder.h"
#include "dorvexcore/vss/records/Catalog.h"

namespace dorvexcore::vss {

using SnapshotList = std::vector<Snapshot>;

// Largest volume size a definition may claim when the tracked volume's own size cannot be
// learned (bitmaps are sized from it): 256 TiB, the largest NTFS volume of 64 KiB clusters.
inline constexpr std::uint64_t kMaxUnknownVolumeSize = std::uint64_t{1} << 48;

// One snapshot per definition of the tracked volume's catalog, in sequence-key order, with
// the storage catalog's declaration of the same store. A definition without a matching
// declaration reports code 12 and empties the whole list, as does a definition that claims
// a volume larger than `volumeSizeLimit` (the tracked volume's size; 0 when unknown, which
// allows up to kMaxUnknownVolumeSize).
SnapshotList BuildSnapshotList(const records::Catalog& volumeCatalog, const records::Catalog& storageCatalog,
                               std::uint64_t volumeSizeLimit);

// Trims `list` in place to the run from the store whose set identifier is the start shadow
// copy's through the one whose set identifier is the end's, and gives the first and last
// snapshots the two shadow copies' device paths. On failure the list is emptied and the
// reason queued (code 13 start not found, 14 end not found, or 12 for an unreadable store
// header inside the run). `ids` holds the start and end identifiers in GuidToString form.
bool BuildSequence(const std::pair<std::string, std::string>& ids, api::ContextHolder& context,
                   const VssVolume& storage, SnapshotList& list);

// How a store's block list is folded into a bitmap of 16384-byte units.
enum class BlockListMode {
  // Every listed unit is set.
  AllListed = 0,
  // A unit is set only when it is listed again after its first entry, with flag 0x2 on a
  // later entry.
  Relisted = 1,
};

// One entry of a store's block list.
struct IndexRecord {
  std::uint64_t volumeOffset = 0;    // byte offset on the tracked volume of the saved block
  std::uint64_t relativeOffset = 0;
  std::uint32_t flags = 0;
};

// Reads every entry of the block list at `record` in order and hands each to `visit`.
// Always ends by queueing code 1 "Failed to read index record" (the list has no terminator).
// Returns false when the list cannot be trusted to be whole: its chain was broken or looped,
// or a page of it could not be read. Such a list must fail the caller's preparation, since
// the units it would have named are then missing from the changed set.
template <class Visit>
bool ReadBlockList(VssRecord& record, Visit&& visit);

// Sets the units of `target` that the block list at `record` names under `mode`. `Bits`
// provides Test(u), Set(u) and BitCount(); units past its end are ignored by it.
// Returns ReadBlockList's verdict.
template <class Bits>
bool MarkBlockList(VssRecord& record, Bits& target, BlockListMode mode);

}  // namespace dorvexcore::vss

#include "dorvexcore/vss/SnapshotSequence.inl"
