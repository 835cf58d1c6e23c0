/*
 * Fills in the ready-made four-store Scenario, with ids derived from the store index so that a
 * store's ids can be named without building an image.
 */
#include <cstdio>

#include "diffarea/Generator.h"

namespace diffarea {
namespace {

std::string IdText(unsigned kind, std::size_t store) {
  // The text is 36 characters for store numbers below 4096: kind 1, store 0 gives
  // 5a000001-1001-4000-8000-000000000001.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8000-%012zx", 0x5a000000u + kind, 0x1000u + kind,
                static_cast<unsigned>(store), store + 1);
  return text;
}

}  // namespace

std::string FourStoresSnapshotId(std::size_t store) { return IdText(1, store); }
std::string FourStoresSetId(std::size_t store) { return IdText(2, store); }

Scenario FourStores(std::uint64_t entriesPerStore, std::uint64_t fillers, std::uint64_t volumeSize) {
  Scenario s;
  s.volumeSize = volumeSize;
  s.volumeGuid = GuidFromText("11111111-2222-4333-8444-555555555555");
  s.storageGuid = s.volumeGuid;
  s.catalogFillerEntries = fillers;
  const std::uint64_t units = s.volumeSize / kBlockSize;
  for (std::size_t i = 0; i < 4; ++i) {
    Store store;
    store.storeGuid = GuidFromText(IdText(3, i));
    store.shadowCopyId = GuidFromText(FourStoresSnapshotId(i));
    store.shadowCopySetId = GuidFromText(FourStoresSetId(i));
    store.sequenceKey = i + 1;
    store.creationTime = 0x01d9000000000000ull + i * 10000000ull;
    for (std::uint64_t k = 0; k < entriesPerStore; ++k) {
      // Store 1, entry 3 falls on unit (97 + 21) % 512 = 118 of the default volume. As 7 shares no
      // factor with 512, units repeat only from entry 512 on.
      BlockListEntry entry;
      // Units spread over the volume, distinct within a store, with the odd skipped entry.
      entry.volumeOffset = ((i * 97 + k * 7) % units) * kBlockSize;
      entry.relativeOffset = (k + 1) * kBlockSize;
      entry.flags = (k % 50 == 49) ? 0x4 : 0;
      store.blockList.push_back(entry);
    }
    store.currentBitmap.assign(s.volumeSize / (kBlockSize * 8), 0);
    for (std::size_t b = 0; b < store.currentBitmap.size(); ++b) {
      // Clears one bit in each byte, shifted by the store: byte 0 is 0xfe in store 0 and 0xfd in
      // store 1.
      store.currentBitmap[b] = static_cast<std::uint8_t>(0xff ^ (1u << ((b + i) % 8)));
    }
    s.stores.push_back(store);
  }
  return s;
}

}  // namespace diffarea
