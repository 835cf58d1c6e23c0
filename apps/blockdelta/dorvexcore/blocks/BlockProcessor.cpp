#include "dorvexcore/blocks/BlockProcessor.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "dorvexcore/blocks/BitMapProcessor.h"
#include "dorvexcore/blocks/Rescale.h"
#include "dorvexcore/vss/DiffAreaLayout.h"
#include "dorvexcore/vss/SnapshotSequence.h"
#include "dorvexcore/vss/records/Catalog.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/CacheProxy.h"

namespace dorvexcore {

namespace {

using ntfsparsercore::ReportError;
using ntfsparsercore::io::ISource;

constexpr std::uint64_t kSmallestBlock = 4096;
constexpr std::uint64_t kLargestBlock = 131072;
// A request of the block reader holds at least one block of any size a walk may ask for.
static_assert(kLargestBlock <= BlockReader::kReadAheadBytes);

// Runs of whole blocks are read straight from the device: the one-unit cache in front of it
// serves the parsers' small reads, and could never serve the last part of a volume that ends
// inside a unit.
std::shared_ptr<ISource> DeviceBeneath(const std::shared_ptr<ISource>& source) {
  if (const auto* cache = dynamic_cast<const ntfsparsercore::io::CacheProxy*>(source.get())) {
    if (cache->Inner()) {
      return cache->Inner();
    }
  }
  return source;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

bool BlockProcessor::IsUsableBlockSize(std::uint64_t blockSize) {
  return blockSize >= kSmallestBlock && blockSize <= kLargestBlock && blockSize % kSmallestBlock == 0;
}

BlockProcessor::BlockProcessor(std::uint64_t blockSize, std::uint32_t flags)
    : blockSize_(blockSize), flags_(flags) {
  if (IsUsableBlockSize(blockSize)) {
    scratch_ = std::make_unique<std::uint8_t[]>(blockSize);
  }
}

BlockProcessor::BlockProcessor(const BlockProcessor& other)
    : blockSize_(other.blockSize_),
      flags_(other.flags_),
      volumeBytes_(other.volumeBytes_),
      diff_(other.diff_),
      compare_(other.compare_),
      startSource_(other.startSource_),
      endSource_(other.endSource_),
      startDevice_(other.startDevice_),
      endDevice_(other.endDevice_) {
  if (IsUsableBlockSize(blockSize_)) {
    scratch_ = std::make_unique<std::uint8_t[]>(blockSize_);
  }
  if (other.endReader_) {
    startReader_ = MakeReader(startDevice_, startSource_);
    endReader_ = MakeReader(endDevice_, endSource_);
  }
}

BlockProcessor::~BlockProcessor() { ReleaseReaders(); }

void BlockProcessor::CancelReads() {
  for (auto* reader : {startReader_.get(), endReader_.get()}) {
    if (reader != nullptr) reader->Cancel();
  }
}

void BlockProcessor::ReleaseReaders() {
  // Both readers' requests are cancelled before either is waited for: they share one grace.
  CancelReads();
  for (auto* reader : {startReader_.get(), endReader_.get()}) {
    if (reader != nullptr) reader->Release();
  }
}

int BlockProcessor::Fail(const char* message) {
  ReportError(ntfsparsercore::kErrorDiffArea, "%s", message);
  return static_cast<int>(kFailed);
}

int BlockProcessor::Prepare(vss::api::ContextHolder& context, VolumeProvider& provider,
                            const vss::VssVolume& volume, const vss::VssVolume& storage,
                            const std::pair<std::string, std::string>& ids) {
  if (!scratch_) {
    return static_cast<int>(kFailed);
  }
  vss::SnapshotList list;
  {
    auto volumeRecord = volume.OpenRecord(volume.CatalogOffset());
    const vss::records::Catalog volumeCatalog(*volumeRecord);
    if (&volume == &storage) {
      list = vss::BuildSnapshotList(volumeCatalog, volumeCatalog, volume.SourceSize());
    } else {
      auto storageRecord = storage.OpenRecord(storage.CatalogOffset());
      const vss::records::Catalog storageCatalog(*storageRecord);
      list = vss::BuildSnapshotList(volumeCatalog, storageCatalog, volume.SourceSize());
    }
  }
  if (!vss::BuildSequence(ids, context, storage, list)) {
    return static_cast<int>(kFailed);
  }
  if (list.empty()) {
    return Fail("Failed to get snapshot sequence");
  }
  const vss::Snapshot& first = list.front();
  const vss::Snapshot& last = list.back();
  const std::uint64_t volumeBytes = last.VolumeSize();
  // The volume size comes from disk; the snapshot list has already refused sizes no volume
  // can have, and what remains may still be too large for this process's memory.
  std::shared_ptr<BitMap> diff, compare;
  try {
    const std::uint64_t unitBytes = CeilDiv(CeilDiv(volumeBytes, vss::layout::kUnitSize), 8);
    diff = std::make_shared<BitMap>(unitBytes);
    compare = std::make_shared<BitMap>(unitBytes);
  } catch (const std::bad_alloc&) {
    return Fail("Bitmap init failed");
  }

  auto startSource = provider.OpenSnapshotSource(first, storage);
  auto endSource = provider.OpenSnapshotSource(last, storage);
  if (!startSource || !endSource) {
    ReportError(ntfsparsercore::kErrorIo, "Can't open shadow copy as a source");
    return static_cast<int>(kFailed);
  }

  try {
    BitMapProcessor stores;
    if (!stores.LoadStoreBitmaps(&storage, &first, &last)) {
      return Fail("Bitmap init failed");
    }
    stores.OrFirstInto(diff.get());
    stores.OrSecondInto(compare.get());
  } catch (const std::bad_alloc&) {
    return Fail("Bitmap init failed");
  }

  // A block list that cannot be read whole would leave out units that changed: better no
  // result than an incomplete one.
  bool listsWhole = true;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    auto record = storage.OpenRecord(list[i].BlockListOffset());
    listsWhole = vss::MarkBlockList(*record, *diff, vss::BlockListMode::AllListed) && listsWhole;
  }
  if ((flags_ & LastStoreFlag) != 0) {
    auto record = storage.OpenRecord(last.BlockListOffset());
    listsWhole = vss::MarkBlockList(*record, *diff, vss::BlockListMode::Relisted) && listsWhole;
  }
  if (!listsWhole) {
    return Fail("Bitmap init failed");
  }

  try {
    // A block is compared only when all of it existed at the start: a unit that was free then
    // was never saved, and the start shadow copy shows its later content, not its old one.
    compare_ = std::make_shared<BitMap>(RescaleAll(*compare, vss::layout::kUnitSize, blockSize_, volumeBytes));
    compare.reset();
    diff_ = std::make_shared<BitMap>(Rescale(*diff, vss::layout::kUnitSize, blockSize_, volumeBytes));
  } catch (const std::bad_alloc&) {
    compare_.reset();
    return Fail("Bitmap init failed");
  }
  volumeBytes_ = volumeBytes;
  startDevice_ = DeviceBeneath(startSource);
  endDevice_ = DeviceBeneath(endSource);
  startSource_ = std::move(startSource);
  endSource_ = std::move(endSource);
  startReader_ = MakeReader(startDevice_, startSource_);
  endReader_ = MakeReader(endDevice_, endSource_);
  return 0;
}

std::unique_ptr<BlockReader> BlockProcessor::MakeReader(const std::shared_ptr<ISource>& device,
                                                        const std::shared_ptr<ISource>& source) const {
  if (!device) {
    return nullptr;
  }
  // Only a device beneath the cache is read ahead: the cache holds one unit, and the requests
  // ahead fill buffers of their own. Several runs requested at once keep the walk ahead where
  // one request alone is slower than handing out its blocks.
  const std::size_t runsAhead = device != source ? BlockReader::kRunsAhead : 0;
  return std::make_unique<BlockReader>(*device, blockSize_, volumeBytes_, runsAhead);
}

std::uint64_t BlockProcessor::RunFrom(std::uint64_t index, std::uint64_t limit, std::uint64_t blockCount,
                                      bool compared) const {
  std::uint64_t n = 1;
  while (n < limit && index + n < blockCount && diff_->Test(index + n) && (!compared || compare_->Test(index + n))) {
    ++n;
  }
  return n;
}

std::uint64_t BlockProcessor::NextFrom(std::uint64_t index, std::uint64_t blockCount, bool compared) const {
  const std::uint8_t* bits = diff_->Data();
  while (index < blockCount) {
    if (index % 8 == 0 && bits[index / 8] == 0) {
      index += 8;
    } else if (diff_->Test(index) && (!compared || compare_->Test(index))) {
      return index;
    } else {
      ++index;
    }
  }
  return blockCount;
}

void BlockProcessor::ReadNextRuns(BlockReader& reader, std::uint64_t blockCount, bool compared) const {
  for (;;) {
    const std::uint64_t next = NextFrom(reader.AheadEnd(), blockCount, compared);
    if (next >= blockCount || !reader.ReadAhead(next, RunFrom(next, reader.MaxRun(), blockCount, compared))) {
      return;
    }
  }
}

std::int64_t BlockProcessor::NextChangedBlock(void* buffer, std::uint64_t* size, bool compare) {
  if (cursor_ < 0) {
    cursor_ = kNoMoreBlocks;
    return kNoMoreBlocks;
  }
  if (*size < blockSize_) {
    *size = blockSize_;
    return kFailed;
  }
  // Whatever goes wrong on the way (a read, an allocation, anything thrown) ends the walk:
  // the caller sees the failure once and then the end; no block after the failure is ever
  // handed out.
  const std::uint64_t asked = *size;
  std::int64_t result = kFailed;
  try {
    result = NextFromCursor(buffer, size, compare);
  } catch (...) {
    result = kFailed;
  }
  if (result == kFailed) {
    cursor_ = kFailed;
  }
  if (result < 0) {
    // A walk that is over answers with the size as given. Nothing of it stays under way or
    // held.
    *size = asked;
    ReleaseReaders();
  }
  return result;
}

std::int64_t BlockProcessor::NextFromCursor(void* buffer, std::uint64_t* size, bool compare) {
  if (!diff_ || !endDevice_ || !endReader_) {
    cursor_ = kNoMoreBlocks;
    return kNoMoreBlocks;
  }
  // Blocks past the volume's end cannot have changed (the bitmap is built so); bounding the
  // walk by the volume keeps a read from ever starting there.
  const std::uint64_t blockCount = std::min(diff_->BitCount(), CeilDiv(volumeBytes_, blockSize_));
  const std::uint8_t* bits = diff_->Data();
  // A block passed over as unchanged is in the caller's buffer when the walk then fails on a
  // block it cannot read; a walk that ends leaves the buffer as given. The block is kept in
  // the scratch buffer only when the end reader is about to read again, which may reuse the
  // memory that holds it.
  std::uint64_t skipped = 0;
  bool holdsSkipped = false;
  bool scratchHoldsSkipped = false;
  const auto keepSkipped = [&] {
    if (holdsSkipped) {
      std::memcpy(scratch_.get(), endReader_->Held(skipped), blockSize_);
      holdsSkipped = false;
      scratchHoldsSkipped = true;
    }
  };
  while (static_cast<std::uint64_t>(cursor_) < blockCount) {
    const auto i = static_cast<std::uint64_t>(cursor_);
    if (i % 8 == 0 && bits[i / 8] == 0) {
      cursor_ += 8;
      continue;
    }
    cursor_ = static_cast<std::int64_t>(i + 1);
    if (!diff_->Test(i)) {
      continue;
    }
    std::uint64_t endRun = 1;
    const bool endHeld = endReader_->Holds(i);
    if (!endHeld) {
      keepSkipped();
      endRun = RunFrom(i, endReader_->MaxRun(), blockCount, false);
      // A run that nothing reads yet is requested ahead too, so that the runs after it are
      // under way while the walk waits for it.
      if (endReader_->ReadAhead(i, endRun)) {
        ReadNextRuns(*endReader_, blockCount, false);
      }
    }
    const std::uint8_t* end = endReader_->Block(i, endRun);
    if (end == nullptr) {
      if (scratchHoldsSkipped) {
        std::memcpy(buffer, scratch_.get(), blockSize_);
      }
      return kFailed;
    }
    if (!endHeld) {
      ReadNextRuns(*endReader_, blockCount, false);
    }
    if (!compare || !compare_ || !compare_->Test(i)) {
      std::memcpy(buffer, end, blockSize_);
      *size = blockSize_;
      return static_cast<std::int64_t>(i);
    }
    // A start copy that cannot be read is no proof of sameness: the block counts as changed.
    // Both copies are compared where they were read to.
    const bool startHeld = startReader_ && startReader_->Holds(i);
    const std::uint64_t startRun = startHeld || !startReader_ ? 1 : RunFrom(i, startReader_->MaxRun(), blockCount, true);
    if (!startHeld && startReader_ && startReader_->ReadAhead(i, startRun)) {
      ReadNextRuns(*startReader_, blockCount, true);
    }
    const std::uint8_t* start = startReader_ ? startReader_->Block(i, startRun) : nullptr;
    if (start != nullptr && !startHeld) {
      ReadNextRuns(*startReader_, blockCount, true);
    }
    if (start == nullptr || std::memcmp(end, start, blockSize_) != 0) {
      std::memcpy(buffer, end, blockSize_);
      *size = blockSize_;
      return static_cast<std::int64_t>(i);
    }
    skipped = i;
    holdsSkipped = true;
  }
  cursor_ = kNoMoreBlocks;
  return kNoMoreBlocks;
}

void BlockProcessor::CopyDiffBitmap(void* buffer) const {
  if (diff_) {
    diff_->CopyTo(static_cast<std::uint8_t*>(buffer));
  }
}

}  // namespace dorvexcore
