// Feeds arbitrary bytes to the diff-area readers as a volume image whose diff area lies on
// itself: volume header, catalogs, snapshot list, sequence (start = first store, end = last,
// as their headers name them), then every store's block list in both modes. The input is the
// image in the generator's compact fuzzing form (a window of every 16 KiB block), so that an
// image of many blocks stays a small input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <algorithm>
#include <cstring>

#include "diffarea/Generator.h"
#include "dorvexcore/vss/SnapshotSequence.h"
#include "dorvexcore/vss/VssVolume.h"
#include "dorvexcore/vss/records/Catalog.h"
#include "dorvexcore/vss/records/HeaderRecord.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"
#include "testkit/ImageMachine.h"

namespace {

// The image that the compact form stands for.
class WindowedImage : public ntfsparsercore::io::ISource {
 public:
  WindowedImage(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint64_t read(void* buffer, std::uint64_t length, std::uint64_t offset) override {
    const std::uint64_t total = size();
    if (offset >= total) return 0;
    length = std::min(length, total - offset);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memset(out, 0, static_cast<std::size_t>(length));
    for (std::uint64_t done = 0; done < length;) {
      const std::uint64_t position = offset + done;
      const std::uint64_t block = position / diffarea::kBlockSize;
      const std::uint64_t within = position % diffarea::kBlockSize;
      const std::uint64_t blockEnd = std::min(length, done + (diffarea::kBlockSize - within));
      const std::uint64_t start = diffarea::FuzzWindowStart(block);
      const std::uint64_t from = std::max(within, start);
      const std::uint64_t to = std::min(within + (blockEnd - done), start + diffarea::kFuzzWindow);
      for (std::uint64_t r = from; r < to; ++r) {
        const std::uint64_t index = block * diffarea::kFuzzWindow + (r - start);
        if (index < size_) out[done + (r - within)] = data_[index];
      }
      done = blockEnd;
    }
    return length;
  }
  std::uint64_t size() override {
    return (size_ + diffarea::kFuzzWindow - 1) / diffarea::kFuzzWindow * diffarea::kBlockSize;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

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
  auto memory = std::make_shared<WindowedImage>(data, size);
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
