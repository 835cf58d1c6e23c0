/*
 * Builds volume images with four snapshot stores in memory, reads their catalog into a snapshot
 * list and cuts that list down to the run between two shadow copy identifiers. The fixture's Load
 * creates the image, the list and the service that knows the shadow copies, and must come before
 * Build, which edits the list in place. Further tests read the block lists of single stores
 * through the same volume. Errors gather in a shared queue as "code:text", and DrainMessages takes
 * them out, so the tests check both the result and the exact messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "DiffAreaTestSupport.h"
#include "dorvexcore/vss/SnapshotSequence.h"
#include "dorvexcore/vss/VssVolume.h"
#include "dorvexcore/vss/records/Catalog.h"
#include "testkit/ImageMachine.h"

namespace {

using namespace blockdelta::test;
using blockdelta::testkit::ListedSnapshots;
using blockdelta::testkit::MakeSnapshotInfo;
using dorvexcore::vss::BlockListMode;
using dorvexcore::vss::BuildSequence;
using dorvexcore::vss::BuildSnapshotList;
using dorvexcore::vss::SnapshotList;
using dorvexcore::vss::VssVolume;
using dorvexcore::vss::api::ContextHolder;
using dorvexcore::vss::records::Catalog;
using Strings = std::vector<std::string>;

// Has the form of a GUID but belongs to none of the shadow copies that Load registers.
const std::string kUnknownId = "0badc0de-0000-4000-8000-000000000000";

// A bitmap with the Test/Set/BitCount that block-list marking needs.
struct UnitBits {
  explicit UnitBits(std::size_t bytes) : bytes(bytes, 0) {}
  std::vector<std::uint8_t> bytes;
  std::uint64_t BitCount() const { return bytes.size() * 8; }
  // The range check has to come first, as it guards the index. Unit 10, for example, is bit 2 of
  // byte 1.
  bool Test(std::uint64_t u) const { return u < BitCount() && ((bytes[u / 8] >> (u % 8)) & 1); }
  void Set(std::uint64_t u) {
    // Units past the end are dropped without a sign, so an entry for unit 100000 leaves a 64-byte
    // map (512 units) unchanged.
    if (u < BitCount()) bytes[u / 8] |= static_cast<std::uint8_t>(1u << (u % 8));
  }
  std::set<std::uint64_t> Units() const {
    std::set<std::uint64_t> units;
    for (std::uint64_t u = 0; u < BitCount(); ++u)
      if (Test(u)) units.insert(u);
    return units;
  }
};

// Stores A, B, C, D of FourStores; the service knows all four shadow copies.
class SnapshotSequenceTest : public ::testing::Test {
 protected:
  // Replaces image, volume, list and service together, so a test may call it again to start afresh
  // after Build has changed the list.
  void Load(const diffarea::Scenario& scenario) {
    images_ = diffarea::Build(scenario);
    volume_ = std::make_shared<VssVolume>(ImageSource(images_.volume));
    Catalog catalog(*volume_->OpenRecord(volume_->CatalogOffset()));
    list_ = BuildSnapshotList(catalog, catalog, volume_->SourceSize());
    service_ = std::make_shared<ListedSnapshots>();
    for (std::size_t i = 0; i < 4; ++i) {
      // Store i, its shadow copy and the device path ending in i share one index, which lets the
      // tests tell from a path which copy a store was paired with.
      service_->snapshots.push_back(MakeSnapshotInfo(diffarea::FourStoresSnapshotId(i), diffarea::FourStoresSetId(i),
                                                     "\\\\?\\GLOBALROOT\\Device\\Copy" + std::to_string(i)));
    }
  }
  void Load() { Load(diffarea::FourStores(4, 0, kSmallVolume)); }

  bool Build(const std::string& start, const std::string& end) {
    // The context lives for this one call: it enters the apartment here and leaves it on return,
    // whether or not the build succeeds.
    ContextHolder context(service_);
    // Trims list_ to the run on success and leaves it empty on failure, so a second Build without
    // a Load would not see all four stores.
    return BuildSequence({start, end}, context, *volume_, list_);
  }
  static std::string Id(std::size_t store) { return diffarea::FourStoresSnapshotId(store); }
  std::vector<std::string> StoreIds() const {
    std::vector<std::string> ids;
    for (const auto& s : list_) ids.push_back(dorvexcore::GuidToString(s.StoreGuid()));
    return ids;
  }
  std::string StoreId(std::size_t i) const { return diffarea::GuidText(scenarioStores_[i]); }

  // Declared first, so it is constructed before the other members and destroyed after them.
  FreshErrorQueue queue_;
  diffarea::Images images_;
  std::shared_ptr<VssVolume> volume_;
  SnapshotList list_;
  std::shared_ptr<ListedSnapshots> service_;
  // The expected store ids come from the scenario itself and not from the parsed list, so a
  // parsing error can't show up on both sides of a comparison.
  std::vector<diffarea::Guid> scenarioStores_ = [] {
    std::vector<diffarea::Guid> ids;
    for (const auto& s : diffarea::FourStores(0, 0, kSmallVolume).stores) ids.push_back(s.storeGuid);
    return ids;
  }();
};

TEST_F(SnapshotSequenceTest, KeepsTheRunFromStartThroughEnd) {
  struct Case {
    const char* name;
    std::size_t start, end;
    std::vector<std::size_t> stores;
  };
  const Case cases[] = {
      {"B to C", 1, 2, {1, 2}},
      {"C alone", 2, 2, {2}},
      {"A to D", 0, 3, {0, 1, 2, 3}},
      {"A to B", 0, 1, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the full list of four again, because the previous Build cut it down.
    Load();
    ASSERT_EQ(list_.size(), 4u);
    EXPECT_TRUE(Build(Id(c.start), Id(c.end)));
    std::vector<std::string> expected;
    for (auto i : c.stores) expected.push_back(StoreId(i));
    EXPECT_EQ(StoreIds(), expected);
    // The catalog holds no such path; it comes from the service, so this shows that the ends were
    // matched to their own shadow copies.
    EXPECT_EQ(list_.front().DevicePath(), "\\\\?\\GLOBALROOT\\Device\\Copy" + std::to_string(c.start));
    EXPECT_EQ(list_.back().DevicePath(), "\\\\?\\GLOBALROOT\\Device\\Copy" + std::to_string(c.end));
    EXPECT_EQ(DrainMessages(), Strings{});
  }
}

TEST_F(SnapshotSequenceTest, SaysWhichEndWasNotFound) {
  struct Case {
    const char* name;
    std::string start, end;
    Strings messages;
  };
  const std::string start13 = "13:Failed build snapshot sequence. Start snapshot not find";
  const std::string end14 = "14:Failed build snapshot sequence. End snapshot not find";
  // Only the first failing end is reported: with both unknown, message 13 stands alone. An end
  // counts only at or after the start, so C to B reports the end as missing although B exists.
  // Identifiers must be in lower case and without braces.
  const Case cases[] = {
      {"start unknown", kUnknownId, Id(2), {start13}},
      {"end unknown", Id(1), kUnknownId, {end14}},
      {"both unknown", kUnknownId, kUnknownId, {start13}},
      {"end before start", Id(2), Id(1), {end14}},
      {"upper case", "5A000001-1001-4001-8000-000000000002", Id(2), {start13}},
      {"braces", "{" + Id(1) + "}", Id(2), {start13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load();
    EXPECT_FALSE(Build(c.start, c.end));
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(DrainMessages(), c.messages);
  }
}

TEST_F(SnapshotSequenceTest, UnknownIdentifierNeverMatchesAStoreWhoseHeaderCannotBeRead) {
  // Store A's header cannot be read, so its set id is empty, as is that of an identifier the
  // service does not know. Matching the two would start the run at A.
  auto scenario = diffarea::FourStores(4, 0, kSmallVolume);
  scenario.corrupt.storeHeaderUnreadable = true;
  scenario.corrupt.store = 0;
  Load(scenario);
  EXPECT_FALSE(Build(kUnknownId, Id(2)));
  const Strings messages = DrainMessages();
  ASSERT_FALSE(messages.empty());
  // Only the last message is compared, since the unreadable header of store A puts messages of its
  // own in the queue first.
  EXPECT_EQ(messages.back(), "13:Failed build snapshot sequence. Start snapshot not find");

  // Nor an unknown end a store inside the run whose header cannot be read: the run fails on
  // that store and says so.
  scenario.corrupt.store = 2;
  Load(scenario);
  EXPECT_FALSE(Build(Id(1), kUnknownId));
  const Strings inside = DrainMessages();
  ASSERT_FALSE(inside.empty());
  EXPECT_EQ(inside.back(), "12:Guid of vss record header is empty");
}

TEST_F(SnapshotSequenceTest, UnreadableStoreHeaderInsideTheRunFailsWithoutNotFound) {
  auto scenario = diffarea::FourStores(4, 0, kSmallVolume);
  scenario.corrupt.storeHeaderUnreadable = true;
  scenario.corrupt.store = 2;
  Load(scenario);
  // The run B to D has to pass store C, whose header is unreadable. Both ends exist, so neither
  // message 13 nor 14 may appear.
  EXPECT_FALSE(Build(Id(1), Id(3)));
  EXPECT_TRUE(list_.empty());
  EXPECT_EQ(DrainMessages(), (Strings{"1:Failed to read vss record header", "12:Can't find last page.",
                                      "1:Failed to read header record", "12:Guid of vss record header is empty"}));

  // Outside the run the same store is merely passed over.
  Load(scenario);
  // The reload is needed because the failed build emptied the list. The run A to B ends before the
  // damaged store C.
  EXPECT_TRUE(Build(Id(0), Id(1)));
}

TEST_F(SnapshotSequenceTest, ListBuildRefusesStoresItCannotPlace) {
  struct Case {
    const char* name;
    // Two plain function pointers per case: change edits the scenario before the image is built,
    // and image picks the bytes the volume is opened from. The lambdas below capture nothing,
    // which is what lets them convert to these types.
    void (*change)(diffarea::Scenario&);
    std::vector<std::uint8_t> (*image)(diffarea::Images&);
    Strings messages;
  };
  const auto volumeImage = [](diffarea::Images& i) { return i.volume; };
  const Case cases[] = {
      {"all placed", [](auto&) {}, volumeImage, {}},
      {"declaration missing",
       [](auto& s) {
         s.corrupt.missingDeclaration = true;
         s.corrupt.store = 1;
       },
       volumeImage, {"12:Snapshot guid is empty", "12:Empty snapshot internal guid"}},
      {"volume larger than the volume image", [](auto& s) { s.volumeSize = 1ull << 40; },
       [](diffarea::Images& i) {
         i.volume.resize(kSmallVolume);
         return i.volume;
       },
       {"12:Unexpected snapshot volume size. Actual(0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scenario = diffarea::FourStores(4, 0, kSmallVolume);
    c.change(scenario);
    if (scenario.volumeSize > (1ull << 30)) {
      // Build with a small volume, then claim the large size in every definition.
      const auto claimed = scenario.volumeSize;
      // Building at the claimed 1 TiB would need an image of that size, so the scenario is set
      // back to the small volume and only the recorded sizes are altered afterwards.
      scenario.volumeSize = kSmallVolume;
      auto images = diffarea::Build(scenario);
      for (auto block : images.layout.catalog) {
        // A catalog block of 16384 bytes has a 128-byte header followed by 127 entries of 128
        // bytes, the last one at block + 16256. The condition on e + 128 keeps each entry inside
        // the block. An entry whose first byte is 2 is a definition, with the volume size 8 bytes
        // in.
        for (std::uint64_t e = block + 128; e + 128 <= block + 16384; e += 128) {
          if (images.volume[e] == 2) Put64(images.volume, e + 8, claimed);
        }
      }
      images_ = images;
    } else {
      images_ = diffarea::Build(scenario);
    }
    auto volume = std::make_shared<VssVolume>(ImageSource(c.image(images_)));
    Catalog catalog(*volume->OpenRecord(volume->CatalogOffset()));
    auto list = BuildSnapshotList(catalog, catalog, volume->SourceSize());
    // One store that can't be placed empties the whole list; the other three are not returned on
    // their own.
    EXPECT_EQ(list.empty(), !c.messages.empty());
    EXPECT_EQ(DrainMessages(), c.messages);
  }
}

TEST_F(SnapshotSequenceTest, InconsistentDeclarationLeavesTheSnapshotEmpty) {
  dorvexcore::vss::records::SnapshotDefinition definition;
  definition.storeGuid = ToGuid(diffarea::GuidFromText("11111111-1111-4111-8111-111111111111"));
  dorvexcore::vss::records::SnapshotDeclaration declaration;
  declaration.storeGuid = ToGuid(diffarea::GuidFromText("22222222-1111-4111-8111-111111111111"));
  declaration.storeHeaderOffset = 65536;
  // The definition and the declaration name different stores, so neither may be believed: the
  // offset 65536 from the declaration must not reach the snapshot.
  dorvexcore::vss::Snapshot snapshot(definition, declaration);
  EXPECT_TRUE(snapshot.StoreGuid().IsEmpty());
  EXPECT_EQ(snapshot.StoreHeaderOffset(), 0u);
  EXPECT_EQ(DrainMessages(), Strings{"12:Inconsistent snapshot guids"});
}

// A store whose block list is given entry by entry.
diffarea::Scenario OneList(std::vector<diffarea::BlockListEntry> entries) {
  auto scenario = diffarea::FourStores(0, 0, kSmallVolume);
  // Only store A gets entries, so tests using this scenario have to read the list of list_[0].
  scenario.stores[0].blockList = std::move(entries);
  return scenario;
}

TEST_F(SnapshotSequenceTest, BlockListMarksUnitsByMode) {
  using E = diffarea::BlockListEntry;
  struct Case {
    const char* name;
    std::vector<E> entries;
    BlockListMode mode;
    std::set<std::uint64_t> units;
  };
  // The first two values of an entry are its volume offset and relative offset, the fourth its
  // flags. The unit is the volume offset divided by 16384 and rounded down, so 7 * 16384 + 100 is
  // unit 7. In the Relisted mode the order matters: unit 3 is set when a later entry for it
  // carries 0x2, but not when only the first one does.
  const Case cases[] = {
      {"mode 0 sets every listed unit", {{5 * 16384, 16384}, {7 * 16384 + 100, 32768}}, BlockListMode::AllListed, {5, 7}},
      {"flag 0x4 entries are passed over", {{5 * 16384, 16384, 0, 0x4}, {6 * 16384, 16384, 0, 0x4}},
       BlockListMode::AllListed, {}},
      {"both offsets 0 is no entry", {{0, 0}}, BlockListMode::AllListed, {}},
      {"volume offset 0 with a relative offset is unit 0", {{0, 16384}}, BlockListMode::AllListed, {0}},
      {"units past the bitmap are ignored", {{100000 * 16384ull, 16384}}, BlockListMode::AllListed, {}},
      {"mode 1: listed once sets nothing", {{3 * 16384, 16384, 0, 0x2}}, BlockListMode::Relisted, {}},
      {"mode 1: listed again with 0x2", {{3 * 16384, 16384}, {3 * 16384, 32768, 0, 0x2}}, BlockListMode::Relisted, {3}},
      {"mode 1: 0x2 only on the first", {{3 * 16384, 16384, 0, 0x2}, {3 * 16384, 32768}}, BlockListMode::Relisted, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(OneList(c.entries));
    UnitBits bits(64);
    auto record = volume_->OpenRecord(list_[0].BlockListOffset());
    EXPECT_TRUE(dorvexcore::vss::MarkBlockList(*record, bits, c.mode));
    EXPECT_EQ(bits.Units(), c.units);
    // Even a list read to its end leaves this one message, so it is no sign of failure; the return
    // value decides.
    EXPECT_EQ(DrainMessages(), Strings{"1:Failed to read index record"});
  }
}

TEST_F(SnapshotSequenceTest, BlockListSpanningBlocksIsReadWhole) {
  // A block holds 508 entries, so 1500 entries fill two blocks and 484 places of the third,
  // leaving 24 zero entries at the end.
  Load(diffarea::FourStores(1500, 0, kSmallVolume));  // three block-list blocks per store
  ASSERT_EQ(images_.layout.stores[1].blockList.size(), 3u);
  auto record = volume_->OpenRecord(list_[1].BlockListOffset());
  std::vector<dorvexcore::vss::IndexRecord> read;
  EXPECT_TRUE(dorvexcore::vss::ReadBlockList(*record, [&](const auto& e) { read.push_back(e); }));
  const auto expected = diffarea::FourStores(1500, 0, kSmallVolume).stores[1].blockList;
  // The payload of three blocks holds 1524 entries; the ones after the list are all zero.
  ASSERT_EQ(read.size(), 3 * diffarea::kEntriesPerBlockListBlock);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(read[i].volumeOffset, expected[i].volumeOffset) << i;
    ASSERT_EQ(read[i].relativeOffset, expected[i].relativeOffset) << i;
    ASSERT_EQ(read[i].flags, expected[i].flags) << i;
  }
  for (std::size_t i = expected.size(); i < read.size(); ++i) {
    // The sum is checked in place of two fields: both offsets 0 is the form that marking treats as
    // no entry.
    ASSERT_EQ(read[i].volumeOffset + read[i].relativeOffset, 0u) << i;
  }
}

TEST_F(SnapshotSequenceTest, BrokenBlockListChainIsNotAShortList) {
  struct Case {
    const char* name;
    void (*change)(diffarea::Corruptions&);
    bool whole;
  };
  const Case cases[] = {
      {"whole", [](auto&) {}, true},
      {"loop", [](auto& c) { c.blockListLoop = true; }, false},
      {"wrong own offset in the second block", [](auto& c) { c.blockListOwnOffset = true; }, false},
      {"link past the volume", [](auto& c) { c.blockListDangling = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With 508 entries to a block, 1000 entries need two blocks, which gives the chain a link and
    // a second block to damage.
    auto scenario = diffarea::FourStores(1000, 0, kSmallVolume);
    c.change(scenario.corrupt);
    Load(scenario);
    UnitBits bits(64);
    auto record = volume_->OpenRecord(list_[0].BlockListOffset());
    EXPECT_EQ(dorvexcore::vss::MarkBlockList(*record, bits, BlockListMode::AllListed), c.whole);
    const Strings messages = DrainMessages();
    ASSERT_FALSE(messages.empty());
    // This closes whole and broken chains alike. A break shows in the false return value and in an
    // extra message with code 12.
    EXPECT_EQ(messages.back(), "1:Failed to read index record");
    if (!c.whole) {
      EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                              [](const std::string& m) { return m.rfind("12:", 0) == 0; }))
          << "a coded diff-area message says what broke";
    }
  }
}

TEST_F(SnapshotSequenceTest, ContextHolderQueriesOnceAndLeavesTheApartmentItEntered) {
  Load();
  {
    // The inner scope ends the context's life before the last check, as its destructor is what
    // leaves the apartment.
    ContextHolder context(service_);
    EXPECT_EQ(service_->apartmentsEntered, 1);
    EXPECT_EQ(context.Lookup(Id(3)).deviceObject, "\\\\?\\GLOBALROOT\\Device\\Copy3");
    // An unknown identifier gives an empty result and not an error, which is why an empty set id
    // must never count as a match.
    EXPECT_TRUE(context.Lookup(kUnknownId).snapshotSetId.IsEmpty());
    EXPECT_TRUE(context.Lookup(kUnknownId).deviceObject.empty());
    // Three lookups have been made by now, all answered from a single query.
    EXPECT_EQ(service_->queries, 1);
    EXPECT_EQ(service_->apartmentsLeft, 0);
  }
  EXPECT_EQ(service_->apartmentsLeft, 1);
}

}  // namespace
