#pragma once

#include <memory>

#include "dorvexcore/blocks/BitMap.h"
#include "dorvexcore/vss/Snapshot.h"
#include "dorvexcore/vss/VssVolume.h"

namespace dorvexcore {

// Turns the store bitmaps of the first and last snapshot of a sequence into the units that
// changed between them (first map) and the units that were in use at the start (second map).
class BitMapProcessor {
 public:
  virtual ~BitMapProcessor() = default;

  // Sets in `target` every unit set in the first map; units past the target's end are dropped.
  virtual void OrFirstInto(BitMap* target) const;
  virtual void OrSecondInto(BitMap* target) const;

  // Reads the last snapshot's current bitmap (A) and, when there is one, the bitmap it is
  // compared with (B): the first snapshot's current bitmap when the sequence holds more than
  // one snapshot, else the last snapshot's previous bitmap. Afterwards the first map is
  // "set in B and clear in A" (or "clear in A" without B), the second "clear in B".
  // `first` and `last` are the same object for a sequence of one snapshot.
  bool LoadStoreBitmaps(const vss::VssVolume* storage, const vss::Snapshot* first, const vss::Snapshot* last);

 private:
  std::unique_ptr<BitMap> first_;
  std::unique_ptr<BitMap> second_;
};

}  // namespace dorvexcore
