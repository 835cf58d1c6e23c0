// Feeds arbitrary bytes to the diff-area readers as a volume image whose diff area lies on
// itself: volume header, catalogs, snapshot list, sequence (start = first store, end = last,
// as their headers name them), then every store's block list in both modes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dorvexcore/vss/SnapshotSequence.h"
#include "dorvexcore/vss/VssVolume.h"
#include "dorvexcore/vss/records/Catalog.h"
#include "dorvexcore/vss/records/HeaderRecord.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"
#include "testkit/ImageMachine.h"
#include "testkit/MemorySource.h"

namespace {

// The smallest bitmap that Test/Set/BitCount need.
struct UnitBits {
  std::vector<std::uint8_t> bytes;
  std::uint64_t BitCount() const { return bytes.size() * 8; }
  bool Test(std::uint64_t u) const { return u < BitCount() && (bytes[u / 8] >> (u % 8)) & 1; }
  void Set(std::uint64_t u) {
    if (u < BitCount()) bytes[u / 8] |= static_cast<std::uint8_t>(1u << (u % 8));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvexcore;
  ntfsparsercore::ErrorQueue::Create();
  auto memory = std::make_shared<blockdelta::testkit::MemorySource>(std::vector<std::uint8_t>(data, data + size));
  ntfsparsercore::io::SourceFactory factory;
  auto source = factory.wrap(memory, 16384);
  auto volume = std::make_shared<vss::VssVolume>(source);

  auto catalogRecord = volume->OpenRecord(volume->CatalogOffset());
  vss::records::Catalog catalog(*catalogRecord);
  vss::SnapshotList list = vss::BuildSnapshotList(catalog, catalog, volume->SourceSize());

  auto service = std::make_shared<blockdelta::testkit::ListedSnapshots>();
  for (const auto& snapshot : list) {
    auto header = vss::records::HeaderRecord::Read(*volume->OpenRecord(snapshot.StoreHeaderOffset()));
    service->snapshots.push_back({header.shadowCopyGuid, header.shadowCopySetGuid, "device"});
  }
  std::pair<std::string, std::string> ids;
  if (!service->snapshots.empty()) {
    ids = {GuidToString(service->snapshots.front().snapshotId), GuidToString(service->snapshots.back().snapshotId)};
  }
  vss::api::ContextHolder context(service);
  vss::SnapshotList sequence = list;
  vss::BuildSequence(ids, context, *volume, sequence);

  for (const auto& snapshot : list) {
    UnitBits bits;
    const std::uint64_t units = (snapshot.VolumeSize() + 16383) / 16384;
    bits.bytes.assign(static_cast<std::size_t>((units + 7) / 8) + 1, 0);
    auto blocks = volume->OpenRecord(snapshot.BlockListOffset());
    vss::MarkBlockList(*blocks, bits, vss::BlockListMode::AllListed);
    vss::MarkBlockList(*blocks, bits, vss::BlockListMode::Relisted);
  }
  ntfsparsercore::ErrorQueue::Destroy();
  return 0;
}
