/*
 * Builds shadow-copy metadata in memory, spoils chosen fields and checks what the readers return
 * and which messages they queue. VssVolume checks the volume header and gives the catalog's
 * offset; a VssRecord follows the linked blocks from an offset and presents their payloads as one
 * stream; Catalog and HeaderRecord parse that stream. Failures show as empty values or short
 * results together with queued messages, so tests drain the queue after each step whose messages
 * they check. Spoiling has to come before the reader is constructed, because the header and the
 * chain are read at construction.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DiffAreaTestSupport.h"
#include "dorvexcore/vss/DiffAreaLayout.h"
#include "dorvexcore/vss/VssRecord.h"
#include "dorvexcore/vss/VssVolume.h"
#include "dorvexcore/vss/records/Catalog.h"
#include "dorvexcore/vss/records/HeaderRecord.h"

namespace {

using namespace blockdelta::test;
using dorvexcore::Guid;
using dorvexcore::GuidToString;
using dorvexcore::VssIdentifierGuid;
using dorvexcore::vss::VssRecord;
using dorvexcore::vss::VssVolume;
using dorvexcore::vss::records::Catalog;
using dorvexcore::vss::records::HeaderRecord;
using Strings = std::vector<std::string>;

// GoogleTest makes a new fixture object for each test, so the member's constructor and destructor
// give every test its own empty queue.
class DiffAreaRecordsTest : public ::testing::Test {
 protected:
  FreshErrorQueue queue_;
};

// In the Windows layout the first three groups are little-endian numbers and the last eight bytes
// stand in order, so the text does not simply list the bytes as stored.
TEST_F(DiffAreaRecordsTest, GuidTextFollowsThePlatformLayout) {
  EXPECT_EQ(GuidToString(VssIdentifierGuid()), "3808876b-c176-4e48-b7ae-04046e6cc752");
  EXPECT_EQ(GuidToString(Guid{}), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Guid{}.IsEmpty());
  EXPECT_FALSE(VssIdentifierGuid().IsEmpty());
}

TEST_F(DiffAreaRecordsTest, VolumeHeaderChecksStopAtTheFirstFailure) {
  // A case can act at two points: corrupt sets flags before the image is built, edit changes the
  // finished bytes. The lambdas capture nothing, which lets them convert to plain function
  // pointers.
  struct Case {
    const char* name;
    void (*corrupt)(diffarea::Corruptions&);
    void (*edit)(std::vector<std::uint8_t>&);
    Strings messages;
  };
  const auto keep = [](diffarea::Corruptions&) {};
  const auto asBuilt = [](std::vector<std::uint8_t>&) {};
  // One message per case shows the order of the checks: identifier, own offset, type. The zeroed
  // header at 0x1E00 (7680) also has a wrong own offset, yet only the identifier is reported; with
  // offset and type both wrong, only the offset is. The shortened image keeps 95 bytes of the
  // header, too few for the read.
  const Case cases[] = {
      {"valid", keep, asBuilt, {}},
      {"no shadow copies", keep, [](auto& image) { std::memset(&image[0x1E00], 0, 512); },
       {"12:Invalid vss volume guid"}},
      {"identifier wrong", [](auto& c) { c.volumeHeaderGuid = true; }, asBuilt, {"12:Invalid vss volume guid"}},
      {"own offset 7681, identifier right", [](auto& c) { c.volumeHeaderOffset = true; }, asBuilt,
       {"12:Unexpected volume header offset. Actual(7681)"}},
      {"type wrong and offset wrong: the offset is reported",
       [](auto& c) { c.volumeHeaderOffset = c.volumeHeaderType = true; }, asBuilt,
       {"12:Unexpected volume header offset. Actual(7681)"}},
      {"type wrong", [](auto& c) { c.volumeHeaderType = true; }, asBuilt,
       {"12:Unexpected volume header record type. Actual(2)"}},
      {"header cut short", keep, [](auto& image) { image.resize(0x1E00 + 95); },
       {"1:Failed to read vss volume header"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scenario = diffarea::FourStores(4, 0, kSmallVolume);
    c.corrupt(scenario.corrupt);
    auto image = diffarea::Build(scenario).volume;
    c.edit(image);
    VssVolume volume(ImageSource(image));
    EXPECT_EQ(DrainMessages(), c.messages);
    if (c.messages.empty()) {
      EXPECT_EQ(volume.VolumeGuid(), ToGuid(scenario.volumeGuid));
      EXPECT_EQ(volume.StorageGuid(), ToGuid(scenario.storageGuid));
      EXPECT_NE(volume.CatalogOffset(), 0u);
    } else {
      // A header that fails any check leaves all the values empty, so a caller can't pick up a
      // catalog offset from a half-accepted header.
      EXPECT_TRUE(volume.StorageGuid().IsEmpty());
      EXPECT_TRUE(volume.VolumeGuid().IsEmpty());
      EXPECT_EQ(volume.CatalogOffset(), 0u);
    }
  }
  // A null source is reported like a header that can't be read.
  VssVolume none(nullptr);
  EXPECT_EQ(DrainMessages(), Strings{"1:Failed to read vss volume header"});
  EXPECT_TRUE(none.StorageGuid().IsEmpty());
}

// A chain of four blocks at 16 KiB, 32 KiB, 48 KiB and 64 KiB whose payloads hold bytes
// numbered by their stream offset.
struct Chain {
  // Six blocks of 16 KiB. The chain uses the middle four; the first and the last stay zero.
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(6 * 16384, 0);
  std::vector<std::uint64_t> blocks = {16384, 32768, 49152, 65536};

  Chain() {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::uint64_t at = blocks[i];
      std::memcpy(&image[at], VssIdentifierGuid().bytes.data(), 16);
      Put64(image, at + 32, at);
      // Each block starts with the identifier, holds its own offset at byte 32 and the offset of
      // the next block at byte 40, where 0 ends the chain.
      Put64(image, at + 40, i + 1 < blocks.size() ? blocks[i + 1] : 0);
      // The payload is what follows the 128-byte header: 16384 - 128 = 16256 bytes. That is not a
      // multiple of 256, so the second payload starts with 128 where the first starts with 0, and
      // mixing up neighbouring blocks shows.
      for (std::uint64_t k = 0; k < 16256; ++k) image[at + 128 + k] = static_cast<std::uint8_t>(i * 16256 + k);
    }
  }
  std::uint8_t StreamByte(std::uint64_t offset) const { return static_cast<std::uint8_t>(offset); }
};

TEST_F(DiffAreaRecordsTest, ChainWalkChecksEveryBlockAndEndsOnALoop) {
  struct Case {
    const char* name;
    void (*change)(Chain&);
    std::size_t blocks;
    VssRecord::Chain state;
    Strings messages;
  };
  // A loop keeps the blocks met before it closes: three when the third points back to the first,
  // one when a block points to itself. A block that fails its checks makes the chain Broken and
  // drops every block, even the good ones before it, as when the fourth block links past the
  // image. With the link at UINT64_MAX - 100, adding a block's length would wrap round, and it
  // must still end as a failed read.
  const Case cases[] = {
      {"whole chain", [](Chain&) {}, 4, VssRecord::Chain::Complete, {}},
      {"third block points back to the first", [](Chain& c) { Put64(c.image, c.blocks[2] + 40, c.blocks[0]); }, 3,
       VssRecord::Chain::Looped, {"12:Find page based loop."}},
      {"block points to itself", [](Chain& c) { Put64(c.image, c.blocks[0] + 40, c.blocks[0]); }, 1,
       VssRecord::Chain::Looped, {"12:Find page based loop."}},
      {"second block names a wrong own offset", [](Chain& c) { Put64(c.image, c.blocks[1] + 32, 12345); }, 0,
       VssRecord::Chain::Broken,
       {"12:Unexpected vss record native offset. Actual(12345), was expected(32768)", "12:Can't find last page."}},
      {"second block has a wrong identifier", [](Chain& c) { c.image[c.blocks[1] + 15] ^= 1; }, 0,
       VssRecord::Chain::Broken, {"12:Unexpected vss record guid.", "12:Can't find last page."}},
      {"link past the image", [](Chain& c) { Put64(c.image, c.blocks[3] + 40, 1 << 30); }, 0,
       VssRecord::Chain::Broken, {"1:Failed to read vss record header", "12:Can't find last page."}},
      {"link to the last offset there is", [](Chain& c) { Put64(c.image, c.blocks[3] + 40, UINT64_MAX - 100); }, 0,
       VssRecord::Chain::Broken, {"1:Failed to read vss record header", "12:Can't find last page."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain;
    c.change(chain);
    VssRecord record(ImageSource(chain.image), chain.blocks[0]);
    EXPECT_EQ(record.Blocks().size(), c.blocks);
    EXPECT_EQ(record.ChainState(), c.state);
    EXPECT_EQ(DrainMessages(), c.messages);
    std::uint8_t byte = 0;
    // A looped chain can still be read from its kept blocks; a broken one has no stream at all.
    EXPECT_EQ(record.ReadStream(&byte, 1, 0), c.blocks == 0 ? 0u : 1u);
  }
}

TEST_F(DiffAreaRecordsTest, StreamHidesBlockBoundaries) {
  Chain chain;
  VssRecord record(ImageSource(chain.image), chain.blocks[0]);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t expected;
  };
  // Payloads join at multiples of 16256: from 16200, 56 bytes finish the first. A read is all or
  // nothing at the end of the stream: 10 bytes remain at 4 * 16256 - 10, so asking for 11 returns
  // 0, not 10.
  const Case cases[] = {
      {"56 bytes from the first payload, 44 from the second", 16200, 100, 100},
      {"whole second payload", 16256, 16256, 16256},
      {"across three blocks", 16000, 20000, 20000},
      {"last byte", 4 * 16256 - 1, 1, 1},
      {"past the end of the last block", 4 * 16256 - 10, 11, 0},
      {"wholly past the end", 4 * 16256, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out(c.length, 0xEE);
    EXPECT_EQ(record.ReadStream(out.data(), c.length, c.offset), c.expected);
    for (std::uint64_t i = 0; i < c.expected; ++i) {
      ASSERT_EQ(out[i], chain.StreamByte(c.offset + i)) << "stream offset " << c.offset + i;
    }
  }
  EXPECT_EQ(DrainMessages(), Strings{}) << "running past the last block is not a failure";
}

TEST_F(DiffAreaRecordsTest, StreamReportsAPageThatCannotBeRead) {
  Chain chain;
  auto source = ImageSource(chain.image);
  VssRecord record(source, chain.blocks[0]);
  // Set only after the record is constructed, so the chain walk succeeds and just the payload
  // reads fail. The record reads through this same source object, which is why the change reaches
  // it.
  source->maxPerRead = 1000;  // every device read now comes back short
  std::vector<std::uint8_t> out(2000);
  EXPECT_EQ(record.ReadStream(out.data(), out.size(), 0), 0u);
  // Running past the end also returns 0; the flag and the message mark this as a failed read.
  EXPECT_TRUE(record.PageReadFailed());
  EXPECT_EQ(DrainMessages(), Strings{"1:Failed to read page data."});
}

TEST_F(DiffAreaRecordsTest, CatalogOrdersDefinitionsAndFindsDeclarations) {
  auto scenario = diffarea::FourStores(4, 300, kSmallVolume);  // the entries span three catalog blocks
  // The keys are shuffled so that catalog order and key order differ; otherwise the sorting of the
  // definitions would go untested.
  std::swap(scenario.stores[0].sequenceKey, scenario.stores[3].sequenceKey);
  scenario.stores[1].sequenceKey = 5;
  scenario.stores[2].sequenceKey = 3;
  const auto images = diffarea::Build(scenario);
  ASSERT_EQ(images.layout.catalog.size(), 3u);
  VssVolume volume(ImageSource(images.volume));
  auto record = volume.OpenRecord(volume.CatalogOffset());
  Catalog catalog(*record);
  EXPECT_EQ(DrainMessages(), Strings{});

  // Keys in catalog order: 4, 5, 3, 1.
  std::vector<std::uint64_t> keys;
  for (const auto& d : catalog.Definitions()) keys.push_back(d.sequenceKey);
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{1, 3, 4, 5}));
  // The lowest key, 1, now belongs to the last store, so its definition has to come first.
  EXPECT_EQ(catalog.Definitions()[0].storeGuid, ToGuid(scenario.stores[3].storeGuid));
  EXPECT_EQ(catalog.Definitions()[0].volumeSize, scenario.volumeSize);
  ASSERT_EQ(catalog.Declarations().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Declarations are looked up by store GUID and compared with the offsets the generator
    // recorded. For the block list and bitmap, which may span several blocks, the declaration
    // names the first.
    const auto found = catalog.FindDeclaration(ToGuid(scenario.stores[i].storeGuid));
    const auto& layout = images.layout.stores[i];
    EXPECT_EQ(found.storeHeaderOffset, layout.header);
    EXPECT_EQ(found.blockListOffset, layout.blockList.front());
    EXPECT_EQ(found.rangeListOffset, layout.rangeList);
    EXPECT_EQ(found.currentBitmapOffset, layout.currentBitmap.front());
    EXPECT_EQ(found.previousBitmapOffset, 0u);
  }
  const auto none = catalog.FindDeclaration(ToGuid(diffarea::GuidFromText("99999999-9999-4999-8999-999999999999")));
  EXPECT_TRUE(none.storeGuid.IsEmpty());
  // An unknown GUID gives a declaration with nothing filled in, not an error; adding the offsets
  // checks them all at once.
  EXPECT_EQ(none.blockListOffset + none.storeHeaderOffset + none.rangeListOffset + none.currentBitmapOffset +
                none.previousBitmapOffset,
            0u);
}

TEST_F(DiffAreaRecordsTest, CatalogKeepsWhatItReadBeforeAFailure) {
  struct Case {
    const char* name;
    void (*change)(diffarea::Corruptions&);
    std::size_t definitions;
    Strings (*messages)(const diffarea::Layout&);
  };
  // Without an end entry, or with a loop, the four definitions already parsed are kept. A broken
  // second block loses those of the first as well, because the chain walk drops all its blocks
  // before the catalog reads anything; the last of its three messages is the catalog's own.
  const Case cases[] = {
      {"no end entry", [](auto& c) { c.catalogNoEnd = true; }, 4,
       [](const diffarea::Layout&) { return Strings{"1:Failed to read snapshot"}; }},
      {"loop back to the first block", [](auto& c) { c.catalogLoop = true; }, 4,
       [](const diffarea::Layout&) { return Strings{"12:Find page based loop."}; }},
      {"second block broken", [](auto& c) { c.catalogOwnOffset = true; }, 0,
       [](const diffarea::Layout& l) {
         return Strings{"12:Unexpected vss record native offset. Actual(" + std::to_string(l.catalog[1] + 16384) +
                            "), was expected(" + std::to_string(l.catalog[1]) + ")",
                        "12:Can't find last page.", "1:Failed to read snapshot"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scenario = diffarea::FourStores(4, 200, kSmallVolume);
    c.change(scenario.corrupt);
    const auto images = diffarea::Build(scenario);
    // Must hold before the cases run on: the expected text of the last one uses the offset of the
    // second catalog block.
    ASSERT_EQ(images.layout.catalog.size(), 2u);
    VssVolume volume(ImageSource(images.volume));
    auto record = volume.OpenRecord(volume.CatalogOffset());
    Catalog catalog(*record);
    EXPECT_EQ(catalog.Definitions().size(), c.definitions);
    EXPECT_EQ(DrainMessages(), c.messages(images.layout));
  }
}

TEST_F(DiffAreaRecordsTest, HeaderRecordNamesTheShadowCopyAndItsSet) {
  const auto scenario = diffarea::FourStores(4, 0, kSmallVolume);
  const auto images = diffarea::Build(scenario);
  VssVolume volume(ImageSource(images.volume));
  // The opened record is a temporary that lives until the end of this statement; the result is
  // kept by value and stays usable after it.
  auto header = HeaderRecord::Read(*volume.OpenRecord(images.layout.stores[2].header));
  EXPECT_EQ(header.shadowCopyGuid, ToGuid(scenario.stores[2].shadowCopyId));
  EXPECT_EQ(header.shadowCopySetGuid, ToGuid(scenario.stores[2].shadowCopySetId));
  EXPECT_EQ(DrainMessages(), Strings{});

  // The offset lies 16 KiB past the end of the image. The chain walk queues the first two
  // messages, and reading the header from the empty stream adds the third.
  auto unreadable = HeaderRecord::Read(*volume.OpenRecord(images.volume.size() + 16384));
  EXPECT_TRUE(unreadable.shadowCopySetGuid.IsEmpty());
  EXPECT_TRUE(unreadable.shadowCopyGuid.IsEmpty());
  EXPECT_EQ(DrainMessages(),
            (Strings{"1:Failed to read vss record header", "12:Can't find last page.", "1:Failed to read header record"}));
}

}  // namespace
