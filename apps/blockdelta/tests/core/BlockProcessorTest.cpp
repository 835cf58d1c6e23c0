#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "BlockEngineFixture.h"
#include "dorvexcore/blocks/BlockProcessor.h"

namespace blockdelta::testing {
namespace {

using dorvexcore::BlockProcessor;
constexpr std::uint64_t kUnit = TwoStores::kUnit;

class BlockProcessorTest : public QueuedErrorsTest {
 protected:
  static std::vector<std::uint8_t> EndBlock(const TwoStores& stores, std::uint64_t index, std::uint64_t block) {
    std::vector<std::uint8_t> bytes(block, 0);
    const std::uint64_t begin = index * block;
    const std::uint64_t n = std::min(block, stores.volumeSize - begin);
    std::memcpy(bytes.data(), stores.end.data() + begin, n);
    return bytes;
  }

  static bool SameAtStart(const TwoStores& stores, std::uint64_t index, std::uint64_t block) {
    const std::uint64_t begin = index * block;
    const std::uint64_t n = std::min(block, stores.volumeSize - begin);
    return std::memcmp(stores.start.data() + begin, stores.end.data() + begin, n) == 0;
  }

  // What the engine must hand out: every block that overlaps a changed unit, less (with
  // compare) the blocks that wholly existed at the start and whose bytes did not change.
  static std::vector<std::uint64_t> Expected(const TwoStores& stores, std::uint64_t block, bool compare) {
    const auto changed = stores.ChangedUnits();
    std::vector<std::uint64_t> expected;
    for (std::uint64_t j = 0; j * block < stores.volumeSize; ++j) {
      const std::uint64_t begin = j * block, end = std::min((j + 1) * block, stores.volumeSize);
      bool anyChanged = false, allComparable = true;
      for (std::uint64_t u = begin / kUnit; u * kUnit < end; ++u) {
        anyChanged = anyChanged || changed.count(u);
        allComparable = allComparable && stores.Comparable(u);
      }
      if (anyChanged && !(compare && allComparable && SameAtStart(stores, j, block))) {
        expected.push_back(j);
      }
    }
    return expected;
  }
};

// A volume of 64 units and a bit (its last 4 KiB unit is partial, beyond the store bitmaps):
// units rewritten in place, units rewritten with the same bytes, units newly taken into use,
// one of them with bytes that the start shadow copy shows unchanged (the start copy never
// saved a unit that was free then), and the partial unit at the end.
TwoStores MixedChanges() {
  TwoStores stores(64 * kUnit + 4096);
  auto write = [&](std::uint64_t offset, std::uint64_t length, std::uint8_t value) {
    std::fill_n(stores.end.begin() + offset, length, value);
  };
  write(3 * kUnit + 100, 10, 0x11);          // inside one 4 KiB block of unit 3
  write(9 * kUnit, 2 * kUnit, 0x22);         // units 9 and 10 whole
  write(20 * kUnit + 16380, 8, 0x33);        // across the border of units 20 and 21
  write(64 * kUnit + 4000, 96, 0x44);        // the partial unit at the volume's end
  stores.listed = {3, 9, 10, 20, 21, 30, 64};  // unit 30 rewritten with the same bytes
  write(40 * kUnit, kUnit, 0x55);
  stores.allocated = {40, 50};               // unit 50: newly used, start copy shows the same
  stores.Describe();
  return stores;
}

TEST_F(BlockProcessorTest, DeliversEveryBlockThatOverlapsAChangedUnitForEveryBlockSize) {
  const TwoStores stores = MixedChanges();
  EngineBench bench(stores);
  for (std::uint64_t block = 4096; block <= 131072; block += 4096) {
    for (const bool compare : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "block " << block << " compare " << compare);
      BlockProcessor engine(block, 0);
      ASSERT_EQ(bench.Prepare(engine), 0);
      std::int64_t last = 0;
      const auto delivered = Walk(engine, compare, &last);
      EXPECT_EQ(last, BlockProcessor::kNoMoreBlocks);
      std::vector<std::uint64_t> indexes;
      for (const auto& d : delivered) {
        indexes.push_back(d.index);
        ASSERT_EQ(d.bytes, EndBlock(stores, d.index, block)) << "block " << d.index;
      }
      EXPECT_EQ(indexes, Expected(stores, block, compare));
    }
  }
  EXPECT_TRUE(DrainErrors().size() > 0);  // every block list marking ends with its notice
}

TEST_F(BlockProcessorTest, BitmapHasOneBitPerBlockIncludingThePartialLastOne) {
  const TwoStores stores = MixedChanges();
  EngineBench bench(stores);
  struct Case {
    std::uint64_t block, bytes;
  };
  // 65 units round up to 72 in the unit bitmap (9 bytes): 1179648 bytes of blocks.
  for (const Case c : {Case{4096, 36}, Case{36864, 4}, Case{131072, 2}}) {
    BlockProcessor engine(c.block, 0);
    ASSERT_EQ(bench.Prepare(engine), 0);
    const auto diff = engine.DiffBitmap();
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->ByteCount(), c.bytes) << c.block;
    std::vector<std::uint8_t> copy(diff->ByteCount());
    engine.CopyDiffBitmap(copy.data());
    const auto expected = Expected(stores, c.block, false);
    for (std::uint64_t j = 0; j < diff->BitCount(); ++j) {
      const bool set = (copy[j / 8] >> (j % 8)) & 1;
      EXPECT_EQ(set, std::count(expected.begin(), expected.end(), j) == 1) << c.block << " block " << j;
    }
  }
}

TEST_F(BlockProcessorTest, OneSnapshotWithoutPreviousBitmapTakesEveryUnitInUseAndNeverCompares) {
  TwoStores stores(32 * kUnit);
  stores.Describe();
  // The end store's bitmap: units 0-7 and 16-23 free, the rest in use.
  stores.scenario.stores[1].currentBitmap = {0xff, 0x00, 0xff, 0x00};
  EngineBench bench(stores);
  BlockProcessor engine(kUnit, 0);
  ASSERT_EQ(bench.Prepare(engine, TwoStores::EndId(), TwoStores::EndId()), 0);
  std::vector<std::uint64_t> indexes;
  for (const auto& d : Walk(engine, true)) {
    indexes.push_back(d.index);
  }
  std::vector<std::uint64_t> expected;
  for (std::uint64_t u = 8; u < 16; ++u) expected.push_back(u);
  for (std::uint64_t u = 24; u < 32; ++u) expected.push_back(u);
  EXPECT_EQ(indexes, expected);
}

TEST_F(BlockProcessorTest, PreviousBitmapOfASingleSnapshotIsItsStart) {
  TwoStores stores(32 * kUnit);
  stores.Describe();
  auto& e = stores.scenario.stores[1];
  e.previousBitmap = {0x0f, 0x00, 0x00, 0x00};  // units 0-3 free before
  e.currentBitmap = {0x03, 0x00, 0x00, 0x00};   // units 2 and 3 taken since
  EngineBench bench(stores);
  BlockProcessor engine(kUnit, 0);
  ASSERT_EQ(bench.Prepare(engine, TwoStores::EndId(), TwoStores::EndId()), 0);
  std::vector<std::uint64_t> indexes;
  for (const auto& d : Walk(engine, false)) {
    indexes.push_back(d.index);
  }
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(BlockProcessorTest, LastStoreFlagAddsUnitsTheEndStoreListedAgain) {
  TwoStores stores(32 * kUnit);
  stores.Describe();
  auto entry = [](std::uint64_t unit, std::uint32_t flags) {
    diffarea::BlockListEntry e;
    e.volumeOffset = unit * kUnit;
    e.relativeOffset = kUnit;
    e.flags = flags;
    return e;
  };
  // Unit 5 listed twice with 0x2 on the second entry counts; unit 6 (0x2 first) and unit 7
  // (listed once) do not.
  stores.scenario.stores[1].blockList = {entry(5, 0), entry(6, 2), entry(7, 2), entry(5, 2), entry(6, 0)};
  EngineBench bench(stores);
  for (const std::uint32_t flags : {0u, 1u}) {
    BlockProcessor engine(kUnit, flags);
    ASSERT_EQ(bench.Prepare(engine), 0);
    std::vector<std::uint64_t> indexes;
    for (const auto& d : Walk(engine, false)) {
      indexes.push_back(d.index);
    }
    EXPECT_EQ(indexes, flags ? std::vector<std::uint64_t>{5} : std::vector<std::uint64_t>{}) << flags;
  }
}

TEST_F(BlockProcessorTest, BufferOneByteShortKeepsTheCursor) {
  const TwoStores stores = MixedChanges();
  EngineBench bench(stores);
  BlockProcessor engine(8192, 0);
  ASSERT_EQ(bench.Prepare(engine), 0);
  std::vector<std::uint8_t> buffer(8192);
  std::uint64_t size = 8191;
  EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, false), BlockProcessor::kFailed);
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, false), 6);  // unit 3 begins at block 6
}

TEST_F(BlockProcessorTest, EndCopyReadFailureEndsTheWalk) {
  const TwoStores stores = MixedChanges();
  EngineBench bench(stores);
  bench.devices->devices["end"]->resize(10 * kUnit);  // units 9 and 10 straddle the cut
  BlockProcessor engine(kUnit, 0);
  ASSERT_EQ(bench.Prepare(engine), 0);
  DrainErrors();
  std::int64_t last = 0;
  const auto delivered = Walk(engine, false, &last);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].index, 9u);
  EXPECT_EQ(last, BlockProcessor::kFailed);
  const auto errors = DrainErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 1u);
  EXPECT_EQ(errors[0].text, "Failed read cluster, position 163840");
  std::vector<std::uint8_t> buffer(kUnit);
  std::uint64_t size = kUnit;
  EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, false), BlockProcessor::kNoMoreBlocks);
  EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, false), BlockProcessor::kNoMoreBlocks);
}

TEST_F(BlockProcessorTest, UnreadableStartCopyCountsAsChanged) {
  const TwoStores stores = MixedChanges();
  EngineBench bench(stores);
  bench.devices->devices["start"]->resize(25 * kUnit);  // unit 30 (same bytes) lies past the cut
  BlockProcessor engine(kUnit, 0);
  ASSERT_EQ(bench.Prepare(engine), 0);
  std::vector<std::uint64_t> indexes;
  for (const auto& d : Walk(engine, true)) {
    indexes.push_back(d.index);
  }
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{3, 9, 10, 20, 21, 30, 40, 50, 64}));
}

// A block passed over by compare is not reported. A walk that then ends leaves the caller's
// buffer and size as given; one that fails on the next block leaves the passed-over block's
// end-copy bytes in the buffer, with the size as given.
TEST_F(BlockProcessorTest, APassedOverBlockLeavesItsBytesInTheBufferOnlyWhenTheWalkFails) {
  struct Case {
    const char* name;
    std::uint64_t cut;  // units of the end copy that can be read; 0: all
    std::int64_t result;
    std::uint64_t inBuffer;  // the block whose end-copy bytes the buffer holds then
  };
  for (const Case c : {Case{"walk ends", 0, BlockProcessor::kNoMoreBlocks, 3},
                       Case{"next block unreadable", 50, BlockProcessor::kFailed, 31}}) {
    SCOPED_TRACE(c.name);
    TwoStores stores(64 * kUnit);
    stores.end[3 * kUnit] ^= 0xff;
    stores.listed = {3, 30, 31, 60};  // 30 and 31 keep their bytes; 60 lies past the cut
    if (c.cut == 0) stores.listed.erase(60);
    stores.Describe();
    EngineBench bench(stores);
    if (c.cut != 0) bench.devices->devices["end"]->resize(c.cut * kUnit);
    BlockProcessor engine(kUnit, 0);
    ASSERT_EQ(bench.Prepare(engine), 0);
    std::vector<std::uint8_t> buffer(kUnit + 1);
    std::uint64_t size = kUnit;
    ASSERT_EQ(engine.NextChangedBlock(buffer.data(), &size, true), 3);
    size = kUnit + 1;
    EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, true), c.result);
    EXPECT_EQ(size, kUnit + 1);
    buffer.pop_back();
    EXPECT_EQ(buffer, EndBlock(stores, c.inBuffer, kUnit));
  }
}

TEST_F(BlockProcessorTest, UnusableBlockSizeFailsWithoutAMessage) {
  const TwoStores stores = MixedChanges();
  EngineBench bench(stores);
  for (const std::uint64_t block : {0ull, 4095ull, 4097ull, 135168ull, 1ull << 40}) {
    BlockProcessor engine(block, 0);
    EXPECT_EQ(bench.Prepare(engine), BlockProcessor::kFailed) << block;
    EXPECT_TRUE(DrainErrors().empty()) << block;
  }
}

TEST_F(BlockProcessorTest, PreparationFailuresSayWhy) {
  struct Case {
    const char* name;
    void (*spoilImages)(diffarea::Corruptions&);
    void (*spoilMachine)(EngineBench&);
    std::vector<std::string> newestMessages;
  };
  const auto intact = [](diffarea::Corruptions&) {};
  const auto asBuilt = [](EngineBench&) {};
  const Case cases[] = {
      {"end device missing", intact, [](EngineBench& b) { b.devices->devices.erase("end"); },
       {"Can't open shadow copy as a source"}},
      {"start unknown to the service", intact,
       [](EngineBench& b) { b.machine.snapshots->snapshots.erase(b.machine.snapshots->snapshots.begin()); },
       {"Failed build snapshot sequence. Start snapshot not find"}},
      {"end bitmap unreadable",
       [](diffarea::Corruptions& c) {
         c.bitmapDangling = true;
         c.store = 1;
       },
       asBuilt, {"Bitmap init failed", "Read last vss-bitmap data failed"}},
      {"start bitmap unreadable",
       [](diffarea::Corruptions& c) {
         c.bitmapDangling = true;
         c.store = 0;
       },
       asBuilt, {"Bitmap init failed", "Read first vss-bitmap data failed"}},
      // A block list that breaks off would leave out units that changed.
      {"start block list dangling",
       [](diffarea::Corruptions& c) {
         c.blockListDangling = true;
         c.store = 0;
       },
       asBuilt, {"Bitmap init failed", "Failed to read index record"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoStores stores = MixedChanges();
    c.spoilImages(stores.scenario.corrupt);
    EngineBench bench(stores);
    c.spoilMachine(bench);
    DrainErrors();
    BlockProcessor engine(kUnit, 0);
    EXPECT_EQ(bench.Prepare(engine), BlockProcessor::kFailed);
    const auto errors = DrainErrors();
    ASSERT_GE(errors.size(), c.newestMessages.size());
    for (std::size_t i = 0; i < c.newestMessages.size(); ++i) {
      EXPECT_EQ(errors[i].text, c.newestMessages[i]);
    }
    EXPECT_FALSE(engine.DiffBitmap());
  }
}

// Bitmaps are sized from the volume size on disk: a size no volume of this device can have is
// refused before anything is allocated for it (the sanitizers would stop an attempt to).
TEST_F(BlockProcessorTest, VolumeSizeBeyondTheDeviceIsRefusedBeforeAllocating) {
  const TwoStores stores = MixedChanges();
  for (const std::uint64_t claimed : {std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
    EngineBench bench(stores);
    bench.ClaimVolumeSize(claimed);
    DrainErrors();
    BlockProcessor engine(4096, 0);
    EXPECT_EQ(bench.Prepare(engine), BlockProcessor::kFailed) << claimed;
    EXPECT_FALSE(engine.DiffBitmap());
    EXPECT_FALSE(DrainErrors().empty());
  }
}

TEST_F(BlockProcessorTest, CopySharesBitmapsAndSourcesAndStartsAtBlockZero) {
  const TwoStores stores = MixedChanges();
  EngineBench bench(stores);
  BlockProcessor engine(kUnit, 1);
  ASSERT_EQ(bench.Prepare(engine), 0);
  std::vector<std::uint8_t> buffer(kUnit);
  std::uint64_t size = kUnit;
  ASSERT_EQ(engine.NextChangedBlock(buffer.data(), &size, false), 3);

  BlockProcessor copy(engine);
  EXPECT_EQ(copy.DiffBitmap(), engine.DiffBitmap());
  EXPECT_EQ(copy.EndSource(), engine.EndSource());
  EXPECT_EQ(copy.StartSource(), engine.StartSource());
  EXPECT_EQ(copy.Flags(), 1u);
  copy.DiffBitmap()->Clear(9);
  EXPECT_EQ(copy.NextChangedBlock(buffer.data(), &size, false), 3);
  EXPECT_EQ(copy.NextChangedBlock(buffer.data(), &size, false), 10);
  EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, false), 10);
}

}  // namespace
}  // namespace blockdelta::testing
