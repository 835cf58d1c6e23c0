#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "dorvexcore/blocks/BitMap.h"
#include "dorvexcore/blocks/BlockReader.h"
#include "dorvexcore/volume/VolumeProvider.h"
#include "dorvexcore/vss/VssVolume.h"
#include "dorvexcore/vss/api/ContextHolder.h"
#include "ntfsparsercore/io/ISource.h"

namespace dorvexcore {

// Init flag: the end shadow copy's own store block list is folded into the changed set too.
inline constexpr std::uint32_t LastStoreFlag = 0x00000001;

// The block engine of a tracking handle: prepares the changed-block bitmap and the compare
// bitmap from the diff area, then hands out the changed blocks in ascending order.
//
// The diff area counts 16384-byte units; preparation works in units and converts both
// bitmaps to the block size at its end. A block is changed when any changed unit overlaps it.
class BlockProcessor {
 public:
  // Results of NextChangedBlock besides a block index.
  static constexpr std::int64_t kNoMoreBlocks = -1;
  static constexpr std::int64_t kFailed = -3;

  // Block sizes the engine works with: multiples of 4096 from 4096 to 131072.
  static bool IsUsableBlockSize(std::uint64_t blockSize);

  BlockProcessor(std::uint64_t blockSize, std::uint32_t flags);
  // A second engine over the same bitmaps and sources (shared, so clearing a bit through one
  // shows through the other), with its own cursor at block 0 and its own scratch buffer.
  BlockProcessor(const BlockProcessor& other);
  BlockProcessor& operator=(const BlockProcessor&) = delete;
  virtual ~BlockProcessor();

  // Builds the snapshot sequence from `ids` (start, end), opens both shadow copies and
  // computes the two bitmaps. 0 on success; kFailed with the reasons queued, or without a
  // message for an unusable block size.
  virtual int Prepare(vss::api::ContextHolder& context, VolumeProvider& provider, const vss::VssVolume& volume,
                      const vss::VssVolume& storage, const std::pair<std::string, std::string>& ids);

  // Reads the next changed block, as the end shadow copy has it, into `buffer` and returns
  // its index, with *size set to the block size. With `compare`, a block whose bytes are the
  // same in the start shadow copy is passed over (only blocks that existed at the start can
  // be compared). The last block of a volume whose size is not a multiple of the block size
  // holds the bytes up to the volume's end followed by zeros.
  // kNoMoreBlocks at the end, with `buffer` and *size as given; kFailed when *size is below
  // the block size (*size is then set to it and nothing moves), or when the end shadow copy
  // cannot be read or anything else fails, an allocation included (*size is left as given and
  // the walk is over: the next call answers kNoMoreBlocks; a block passed over just before a
  // block that cannot be read is in `buffer`). A walk that is over holds no run buffer and no
  // request.
  virtual std::int64_t NextChangedBlock(void* buffer, std::uint64_t* size, bool compare);

  virtual void CopyDiffBitmap(void* buffer) const;
  virtual std::uint64_t BlockSize() const { return blockSize_; }
  virtual std::shared_ptr<BitMap> DiffBitmap() const { return diff_; }
  virtual std::shared_ptr<ntfsparsercore::io::ISource> EndSource() const { return endSource_; }
  virtual std::shared_ptr<ntfsparsercore::io::ISource> StartSource() const { return startSource_; }

  std::shared_ptr<BitMap> CompareBitmap() const { return compare_; }
  std::uint32_t Flags() const { return flags_; }

  // Asks the devices to stop every read the walk has under way, and returns at once; the
  // engine's end (or the walk's) then waits for them until a grace after this call. An owner
  // that ends several engines cancels each before it ends any, so that they share one grace.
  void CancelReads();

 private:
  int Fail(const char* message);
  // Ends whatever the readers have under way and gives their buffers back.
  void ReleaseReaders();
  // How many blocks from `index` on, up to `limit`, are set in the diff bitmap (and, with
  // `compared`, in the compare bitmap): the blocks the walk will read next.
  std::uint64_t RunFrom(std::uint64_t index, std::uint64_t limit, std::uint64_t blockCount, bool compared) const;
  // The first block from `index` on that is set in the diff bitmap (and, with `compared`, in
  // the compare bitmap); blockCount when there is none.
  std::uint64_t NextFrom(std::uint64_t index, std::uint64_t blockCount, bool compared) const;
  // Has `reader` request the runs that follow the blocks it holds, as many as it may at once.
  void ReadNextRuns(BlockReader& reader, std::uint64_t blockCount, bool compared) const;
  // NextChangedBlock from the cursor on, with the size checked; may throw.
  std::int64_t NextFromCursor(void* buffer, std::uint64_t* size, bool compare);
  std::unique_ptr<BlockReader> MakeReader(const std::shared_ptr<ntfsparsercore::io::ISource>& device,
                                          const std::shared_ptr<ntfsparsercore::io::ISource>& source) const;

  std::int64_t cursor_ = 0;
  std::uint64_t blockSize_;
  std::uint32_t flags_;
  // Bytes of the volume at the end shadow copy; no block starts at or past it.
  std::uint64_t volumeBytes_ = 0;
  std::shared_ptr<BitMap> diff_;
  std::shared_ptr<BitMap> compare_;
  // The shadow copies as the rest of the library reads them (through a one-unit cache) ...
  std::shared_ptr<ntfsparsercore::io::ISource> startSource_;
  std::shared_ptr<ntfsparsercore::io::ISource> endSource_;
  // ... and the devices beneath, from which runs of whole blocks are read in one request each.
  // While the caller takes the blocks of one run, the next runs are under way as overlapped
  // requests of the caller's own thread, where the device takes them.
  std::shared_ptr<ntfsparsercore::io::ISource> startDevice_;
  std::shared_ptr<ntfsparsercore::io::ISource> endDevice_;
  std::unique_ptr<BlockReader> startReader_;
  std::unique_ptr<BlockReader> endReader_;
  // Made only for a usable block size; Prepare fails without it. Comparison works on the
  // readers' own buffers, where both copies of a block already are; this keeps the last
  // block passed over, for a walk that then fails.
  std::unique_ptr<std::uint8_t[]> scratch_;
};

}  // namespace dorvexcore
