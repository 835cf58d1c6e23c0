/*
 * Builds a small volume with two shadow copies in memory and runs a BlockProcessor over it.
 * TwoStores holds the copies' bytes and the sets of units a test marks; Describe turns those sets
 * into block lists and bitmaps. EngineBench generates the volume image from them in its
 * constructor, so Describe has to come first. Prepare then opens the devices through the machine's
 * access, and Walk collects what the engine hands out.
 */
#include "BlockEngineFixture.h"

#include <algorithm>
#include <cstring>

#include "testkit/MemorySource.h"

namespace blockdelta::testing {

std::shared_ptr<ntfsparsercore::io::ISource> MemoryDevices::open(const std::string& path) {
  const auto it = devices.find(path);
  if (it == devices.end()) {
    ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Open file(%s) failed - %d.", path.c_str(), 2);
    return nullptr;
  }
  auto source = std::make_shared<blockdelta::testkit::MemorySource>(*it->second);
  source->sectorSize = sectorSize;
  opened[path].push_back(source);
  return source;
}

TwoStores::TwoStores(std::uint64_t size) : volumeSize(size), start(size), end(size) {
  // A xorshift generator with a fixed seed gives the same bytes on each run; the seed must not be
  // 0, which would yield only zeros.
  std::uint32_t x = 2463534242u;
  for (auto& byte : start) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  // Both copies begin equal, so they differ only where a test writes to one.
  end = start;
  scenario.volumeSize = size;
  scenario.volumeGuid = diffarea::GuidFromText("11111111-2222-4333-8444-555555555555");
  scenario.storageGuid = scenario.volumeGuid;
  const std::string ids[2] = {StartId(), EndId()};
  for (int i = 0; i < 2; ++i) {
    diffarea::Store store;
    store.storeGuid = diffarea::GuidFromText("5a000003-1003-400" + std::to_string(i) + "-8000-00000000000" +
                                             std::to_string(i + 1));
    store.shadowCopyId = diffarea::GuidFromText(ids[i]);
    store.shadowCopySetId = diffarea::GuidFromText("5a000002-1002-400" + std::to_string(i) + "-8000-00000000000" +
                                                   std::to_string(i + 1));
    store.sequenceKey = i + 1;
    store.creationTime = 0x01d9000000000000ull + i;
    scenario.stores.push_back(store);
  }
}

std::set<std::uint64_t> TwoStores::ChangedUnits() const {
  std::set<std::uint64_t> changed = listed;
  changed.insert(allocated.begin(), allocated.end());
  return changed;
}

bool TwoStores::Comparable(std::uint64_t unit) const {
  // Only the units the store bitmaps cover and that were in use at the start.
  return unit < (volumeSize / (kUnit * 8)) * 8 && !allocated.count(unit);
}

void TwoStores::Describe() {
  const std::uint64_t bitmapBytes = volumeSize / (kUnit * 8);
  auto& s = scenario.stores[0];
  auto& e = scenario.stores[1];
  s.blockList.clear();
  for (auto unit : listed) {
    diffarea::BlockListEntry entry;
    entry.volumeOffset = unit * kUnit;
    // Entries take consecutive slots from kUnit up: the first gets 16384, the second 32768.
    entry.relativeOffset = (s.blockList.size() + 1) * kUnit;
    s.blockList.push_back(entry);
  }
  // Bitmaps: a set bit is a unit that was free when the shadow copy was taken.
  s.currentBitmap.assign(bitmapBytes, 0);
  e.currentBitmap.assign(bitmapBytes, 0);
  for (auto unit : allocated) {
    // Unit 50 sets bit 2 of byte 6, in the start bitmap only; a unit past the bitmap is skipped.
    if (unit / 8 < bitmapBytes) {
      s.currentBitmap[unit / 8] |= static_cast<std::uint8_t>(1u << (unit % 8));
    }
  }
}

EngineBench::EngineBench(const TwoStores& stores) {
  const auto images = diffarea::Build(stores.scenario);
  layout = images.layout;
  devices->devices["volume"] = std::make_shared<std::vector<std::uint8_t>>(images.volume);
  devices->devices["start"] = std::make_shared<std::vector<std::uint8_t>>(stores.start);
  devices->devices["end"] = std::make_shared<std::vector<std::uint8_t>>(stores.end);
  machine.sources = devices;
  for (int i = 0; i < 2; ++i) {
    const auto& store = stores.scenario.stores[i];
    machine.snapshots->snapshots.push_back(blockdelta::testkit::MakeSnapshotInfo(
        diffarea::GuidText(store.shadowCopyId), diffarea::GuidText(store.shadowCopySetId), i == 0 ? "start" : "end"));
  }
}

void EngineBench::ClaimVolumeSize(std::uint64_t bytes) {
  auto& image = *devices->devices["volume"];
  for (std::uint64_t i = 0;; ++i) {
    // Each catalog block has 128 bytes ahead of its 128-byte entries; the walk ends at the first
    // entry whose first byte is 0.
    const std::uint64_t at =
        layout.catalog[i / diffarea::kEntriesPerCatalogBlock] + 128 + (i % diffarea::kEntriesPerCatalogBlock) * 128;
    if (image[at] == 0) {
      return;
    }
    if (image[at] == 2) {
      // Low byte first: 1 << 62 writes seven zeros and then 0x40. Devices are copied when opened,
      // so only a later Prepare sees the change.
      for (int b = 0; b < 8; ++b) image[at + 8 + b] = static_cast<std::uint8_t>(bytes >> (8 * b));
    }
  }
}

int EngineBench::Prepare(dorvexcore::BlockProcessor& engine, const std::string& startId, const std::string& endId) {
  dorvexcore::VolumeProvider provider(machine.MakeAccess());
  auto volume = provider.OpenVolume("volume");
  auto storage = provider.FindStorage(volume);
  if (!volume || !storage) {
    // Returned before the engine is touched, so it marks a failed device setup.
    return -100;
  }
  dorvexcore::vss::api::ContextHolder context(machine.snapshots);
  return engine.Prepare(context, provider, *volume, *storage, {startId, endId});
}

std::vector<Delivered> Walk(dorvexcore::BlockProcessor& engine, bool compare, std::int64_t* last) {
  std::vector<Delivered> delivered;
  std::vector<std::uint8_t> buffer(engine.BlockSize());
  for (;;) {
    // The engine may write to size, so it is set anew for each call.
    std::uint64_t size = buffer.size();
    const std::int64_t result = engine.NextChangedBlock(buffer.data(), &size, compare);
    if (result < 0) {
      if (last) {
        *last = result;
      }
      return delivered;
    }
    delivered.push_back({static_cast<std::uint64_t>(result), buffer});
  }
}

std::vector<ntfsparsercore::ErrorRecord> DrainErrors() {
  std::vector<ntfsparsercore::ErrorRecord> records;
  // Taking the records empties the queue, so a later call returns only errors reported since.
  while (auto record = ntfsparsercore::ErrorQueue::TakeNewest()) {
    records.push_back(*record);
  }
  return records;
}

}  // namespace blockdelta::testing
