/*
 * Builds small NTFS structures in memory and checks how the volume, record, attribute, index and
 * file readers answer to them, damaged ones included. A test writes records and clusters into a
 * MemoryVolume, asks its table for a record, and follows that record to attributes, names,
 * directory entries or file data. Readers report problems through the process-wide ErrorQueue
 * rather than by exceptions, so several tests compare the drained messages as well as the results.
 * The fixture recreates that queue around each test. On-disk fields are written at their byte
 * offsets, so a changed offset in a helper changes what the readers see.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ntfsparsercore/attributes/Attribute.h"
#include "ntfsparsercore/attributes/readers/IReader.h"
#include "ntfsparsercore/file/NtfsFile.h"
#include "ntfsparsercore/index/PathLookup.h"
#include "ntfsparsercore/layout/NtfsLayout.h"
#include "ntfsparsercore/volume/ClusterPaddedSource.h"
#include "ntfsparsercore/volume/MftRecord.h"
#include "ntfsparsercore/volume/UsnController.h"
#include "tests/ntfs/NtfsFixtures.h"

namespace {

using blockdelta::testkit::MemorySource;
using ntfsparsercore::ErrorQueue;
using ntfsparsercore::OpenNtfsVolume;
using ntfsparsercore::UsnController;
using ntfstest::AttributeSpec;
using ntfstest::Drain;
using ntfstest::EncodeRecord;
using ntfstest::FileNameValue;
using ntfstest::MemoryVolume;
using ntfstest::Put16;
using ntfstest::Put32;
using ntfstest::Put64;

class NtfsRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue is global, so it is dropped and made anew here; a report left by an earlier test
    // would otherwise turn up in the exact message comparisons.
    ErrorQueue::Destroy();
    ErrorQueue::Create();
  }
  void TearDown() override { ErrorQueue::Destroy(); }
};

// Makes a 65536-byte volume image whose first sector is the boot sector. A positive perRecord
// counts clusters, a negative one is a power of two: -10 gives 2^10 = 1024 bytes.
std::vector<std::uint8_t> BootSector(std::uint16_t sector, std::uint8_t perCluster, std::int8_t perRecord) {
  std::vector<std::uint8_t> b(1 << 16, 0);
  std::memcpy(b.data() + 3, "NTFS    ", 8);
  Put16(b, 11, sector);
  b[13] = perCluster;
  // The sector count is derived from the image, 65536 / 512 = 128, so that volume->size() comes
  // out as the image size. The inner choice keeps sector size 0, itself a test case, from dividing
  // by zero.
  Put64(b, 40, b.size() / (sector ? sector : 1));
  Put64(b, 48, 4);
  b[64] = static_cast<std::uint8_t>(perRecord);
  Put16(b, 510, 0xAA55);
  return b;
}

TEST_F(NtfsRecordTest, BootSectorIsCheckedBeforeTheVolumeIsMade) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t recordSize;  // 0: refused
    std::string firstMessage;
  };
  auto badOem = BootSector(512, 8, -10);
  badOem[4] = 'X';
  auto badMarker = BootSector(512, 8, -10);
  Put16(badMarker, 510, 0x55AB);
  auto hugeSectors = BootSector(512, 8, -10);
  // About 2^56 sectors of 512 bytes make 2^65 bytes, too many for a 64-bit size.
  Put64(hugeSectors, 40, UINT64_MAX / 256);
  // The geometry messages show how the fields combine: sector size 0 also makes the cluster 0, but
  // leaves the record at 1024, because -10 does not depend on the sector. A record of 2^100 bytes
  // is reported as 0. The wrong marker 0x55AB appears in decimal, 21931.
  const Case cases[] = {
      {"1024-byte records", BootSector(512, 8, -10), 1024, ""},
      {"one 4096-byte cluster", BootSector(512, 8, 1), 4096, ""},
      {"short boot sector", std::vector<std::uint8_t>(100, 0), 0, "2:Unexpected oem id"},
      {"wrong oem id", badOem, 0, "2:Unexpected oem id"},
      {"wrong marker", badMarker, 0, "2:Unexpected end of sector marker. Actual 21931"},
      {"sector size 0", BootSector(0, 8, -10), 0, "2:Unexpected volume geometry. Sector(0) cluster(0) record(1024)"},
      {"cluster size 0", BootSector(512, 0, -10), 0, "2:Unexpected volume geometry. Sector(512) cluster(0) record(1024)"},
      {"record size 0", BootSector(512, 8, 0), 0, "2:Unexpected volume geometry. Sector(512) cluster(4096) record(0)"},
      {"record of 2^100 bytes", BootSector(512, 8, -100), 0,
       "2:Unexpected volume geometry. Sector(512) cluster(4096) record(0)"},
      {"volume size past 64 bits", hugeSectors, 0,
       "2:Unexpected volume geometry. Sector(512) cluster(4096) record(1024)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto volume = OpenNtfsVolume(std::make_shared<MemorySource>(c.bytes), 52428800);
    const auto messages = Drain();
    if (c.recordSize == 0) {
      EXPECT_EQ(volume, nullptr);
      // A refusal leaves exactly one message: the checks stop at the first failure instead of
      // reporting what follows from it.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], c.firstMessage);
    } else {
      ASSERT_NE(volume, nullptr);
      EXPECT_EQ(volume->mft().recordSize(), c.recordSize);
      EXPECT_EQ(volume->bytesPerCluster(), 4096u);
      EXPECT_EQ(volume->size(), c.bytes.size());
    }
  }
  EXPECT_EQ(OpenNtfsVolume(nullptr, 1), nullptr);
  EXPECT_EQ(Drain(), std::vector<std::string>{"2:Not a NtfsVolume. Invalid file"});
}

TEST_F(NtfsRecordTest, VolumeReadsStopAtTheVolumeSize) {
  MemoryVolume m(8192);
  std::uint8_t buffer[9000];
  // A read that crosses the end is cut: 8192 - 8100 = 92 bytes.
  EXPECT_EQ(m.volume->read(buffer, 100, 8100), 92u);
  EXPECT_EQ(m.volume->read(buffer, 10, 8192), 0u);
  // A length greater than the whole volume yields nothing, even from offset 0, where 8192 bytes
  // could have been delivered. The next call uses an offset to which no length can be added
  // without wrapping 64 bits.
  EXPECT_EQ(m.volume->read(buffer, 8193, 0), 0u);
  EXPECT_EQ(m.volume->read(buffer, 10, UINT64_MAX), 0u);
}

TEST_F(NtfsRecordTest, FixupsRestoreSectorEnds) {
  struct Case {
    std::uint32_t sector;
    std::uint64_t from, length;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> expected;  // record offset, byte
  };
  // Offsets count from the start of the record, while got starts at from. With 512-byte sectors
  // the first saved pair belongs at 510 and the second at 1022; with 4096-byte sectors the first
  // belongs at 4094, so 510 keeps its 0x55. The one-byte read at 511 must get only the second half
  // of a pair.
  const Case cases[] = {
      {512, 500, 16, {{510, 0xA0}, {511, 0xA1}, {509, 0x55}, {512, 0x55}}},
      {512, 1022, 2, {{1022, 0xB0}, {1023, 0xB1}}},
      {512, 511, 1, {{511, 0xA1}}},
      {4096, 500, 16, {{510, 0x55}, {511, 0x55}}},
      {4096, 4090, 6, {{4094, 0xA0}, {4095, 0xA1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sector);
    MemoryVolume m(1 << 16, c.sector);
    std::vector<std::uint8_t> record(8192, 0x55);
    std::memcpy(record.data(), "FILE", 4);
    // The update sequence array starts at 48 and has 3 words: the check value 0x0707, then the
    // saved ends of the first two sectors. The loop below stamps the check value over the sector
    // ends, as on a real disk.
    Put16(record, 4, 48);
    Put16(record, 6, 3);
    Put16(record, 48, 0x0707);
    record[50] = 0xA0, record[51] = 0xA1, record[52] = 0xB0, record[53] = 0xB1;
    for (std::size_t end = c.sector; end <= record.size(); end += c.sector) Put16(record, end - 2, 0x0707);
    m.PutBytes(8192, record);
    UsnController usn(*m.volume, m.source, 8192, ntfsparsercore::layout::kFileSignature);
    std::vector<std::uint8_t> got(c.length);
    ASSERT_EQ(usn.read(got.data(), c.length, c.from), c.length);
    for (auto [at, byte] : c.expected) EXPECT_EQ(got[at - c.from], byte) << at;
  }
  EXPECT_TRUE(Drain().empty());
}

TEST_F(NtfsRecordTest, UnexpectedRecordsAreNotInUse) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::vector<std::string> messages;
  };
  // Message numbers are the four signature letters read as a little-endian integer: FILE is
  // 1162627398, INDX is 1480871497. In the second case flag bit 1, the directory bit, stays set,
  // yet isDirectory must still be false because the record is not in use.
  const Case cases[] = {
      {"INDX where FILE belongs", [](auto& r) { std::memcpy(r.data(), "INDX", 4); },
       {"3:Unexpected record type. Was expected(1162627398), actual(1480871497)",
        "3:Unexpected usn type. Was expected(1162627398), actual(1480871497)",
        "2:MftRecord::Read after(0) size(0)"}},
      {"flag bit 0 clear", [](auto& r) { Put16(r, 22, 2); }, {"2:MftRecord::Read after(0) size(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryVolume m;
    auto bytes = EncodeRecord({});
    c.damage(bytes);
    m.PutRecord(1, bytes);
    auto record = m.table->record(1, true);
    EXPECT_FALSE(record->isInUse());
    EXPECT_FALSE(record->isDirectory());
    std::uint8_t b[4];
    EXPECT_EQ(record->Read(b, 4, 0), 0u);
    EXPECT_TRUE(record->attributes().empty());
    EXPECT_EQ(Drain(), c.messages);
  }
  // A record past the end of the source, whose header cannot be read.
  MemoryVolume m(8192);
  EXPECT_FALSE(m.table->record(100, false)->isInUse());
  EXPECT_EQ(Drain(), (std::vector<std::string>{"3:MultiSectorHeader read failed",
                                               "3:Unexpected usn type. Was expected(1162627398), actual(0)"}));
  // A record number whose offset does not fit 64 bits.
  EXPECT_FALSE(m.table->record(UINT64_MAX / 512, false)->isInUse());
}

TEST_F(NtfsRecordTest, BaseReferencesAreFollowedAndLoopsEnd) {
  MemoryVolume m;
  m.PutRecord(1, EncodeRecord({}));
  // The top 16 bits of a reference are a sequence number. Kept in, they would make a huge record
  // number instead of 1.
  m.PutRecord(2, EncodeRecord({}, 1, 1 | (std::uint64_t{7} << 48)));  // sequence number dropped
  m.PutRecord(3, EncodeRecord({}, 1, 4));
  m.PutRecord(4, EncodeRecord({}, 1, 3));
  // The second argument of record decides whether a base reference is followed: with true, record
  // 2 answers as record 1, with false as itself.
  EXPECT_EQ(m.table->record(2, true)->number(), 1u);
  EXPECT_EQ(m.table->record(2, false)->number(), 2u);
  EXPECT_EQ(m.table->record(2, false)->baseRecord(), 1u);
  // Records 3 and 4 name each other. The walk goes from 3 to 4 and stops there instead of
  // returning to 3.
  EXPECT_EQ(m.table->record(3, true)->number(), 4u);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(NtfsRecordTest, AttributesComeInIdOrderAndDamagedWalksEnd) {
  MemoryVolume m;
  // Stored in id order 0, 2, 1, so the order checked below cannot come from simply walking the
  // record.
  const std::vector<AttributeSpec> three = {
      {.type = 0x10, .id = 0, .value = std::vector<std::uint8_t>(48, 1)},
      {.type = 0x80, .id = 2, .value = {'d', 'a', 't', 'a'}},
      {.type = 0x30, .id = 1, .value = FileNameValue(u"name.txt", 1)},
  };
  m.PutRecord(1, EncodeRecord(three));
  auto record = m.table->record(1, true);
  auto attributes = record->attributes();
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[0].type, 0x10u);
  EXPECT_EQ(attributes[1].type, 0x30u);
  EXPECT_EQ(attributes[2].type, 0x80u);
  for (const auto& a : attributes) EXPECT_EQ(a.records().size(), 1u);
  char value[4];
  EXPECT_EQ(attributes[2].reader()->read(value, 4, 0), 4u);
  EXPECT_EQ(std::string(value, 4), "data");
  EXPECT_EQ(record->fileName(), "name.txt");
  // The end marker always leaves its report; nothing else does.
  for (const std::string& message : Drain()) {
    EXPECT_EQ(message, "3:Unexpected attribute type was expected(4096), actual(4294967295)");
  }

  struct Case {
    const char* name;
    std::uint32_t length;
  };
  // The damaged attribute is the second of three. A length of 0 would keep a naive walk in place
  // forever, 5000 would take it outside the record, and 8 is too short for an attribute header. At
  // most two attributes may come back, since nothing after the damage can be located.
  for (const Case& c : {Case{"length 0", 0}, Case{"length past the record", 5000}, Case{"length 8", 8}}) {
    SCOPED_TRACE(c.name);
    auto damaged = three;
    damaged[1].lengthOverride = c.length;
    m.PutRecord(2, EncodeRecord(damaged));
    const auto found = m.table->record(2, true)->attributes();
    EXPECT_LE(found.size(), 2u);
    Drain();
  }
}

TEST_F(NtfsRecordTest, WalkOfTheLargestRecordEndsAtItsEnd) {
  MemoryVolume m(1 << 20);
  // Record 0 of this table lies at byte 65536 and is 65536 bytes long, which is where PutBytes
  // places it below.
  auto table = std::make_shared<ntfsparsercore::MftTable>(*m.volume, m.source, 65536, 65536);
  std::vector<std::uint8_t> r(65536, 0);
  std::memcpy(r.data(), "FILE", 4);
  Put16(r, 4, 48);
  Put16(r, 6, 1);
  Put16(r, 20, 56);
  Put16(r, 22, 1);
  Put32(r, 28, 65536);
  Put32(r, 56, 0x80);
  Put32(r, 60, 65536 - 56);  // the attribute fills the record to its last byte
  Put16(r, 56 + 20, 24);
  m.PutBytes(65536, r);
  // No end marker fits behind the attribute, so the record size alone must end the walk. The next
  // offset is 56 + 65480 = 65536, which needs more than 16 bits; cut to 16 it would be 0, the
  // start of the record again.
  EXPECT_EQ(table->record(0, false)->attributes().size(), 1u);
}

TEST_F(NtfsRecordTest, FileNameNamespacesArePreferredInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, std::uint8_t>> names;
    std::string expected;
  };
  // The number beside a name is its namespace: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS. The
  // preferred name is stored after a lesser one in each mixed case, so taking the first would
  // fail. Names are UTF-16 on disk and come back as UTF-8.
  const Case cases[] = {
      {"win32 over dos", {{u"LONGNA~1.TXT", 2}, {u"Long name.txt", 1}}, "Long name.txt"},
      {"dos alone", {{u"SHORT.TXT", 2}}, "SHORT.TXT"},
      {"posix over all", {{u"w32", 1}, {u"both", 3}, {u"posix", 0}}, "posix"},
      {"win32-and-dos over dos", {{u"dos", 2}, {u"both", 3}}, "both"},
      {"non-ascii", {{u"\u00e9t\u00e9", 1}}, "\xc3\xa9t\xc3\xa9"},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryVolume m;
    std::vector<AttributeSpec> specs;
    std::uint16_t id = 0;
    // Each name gets an id of its own, as several attributes of one type in a record are told
    // apart by id.
    for (const auto& [text, space] : c.names) specs.push_back({.type = 0x30, .id = id++, .value = FileNameValue(text, space)});
    m.PutRecord(1, EncodeRecord(specs));
    EXPECT_EQ(m.table->record(1, true)->fileName(), c.expected);
  }
}

TEST_F(NtfsRecordTest, AttributeListGathersExtentsInVcnOrder) {
  MemoryVolume m;
  // Data of 3 clusters: cluster 40 (VCN 0) in record 3, clusters 60-61 (VCN 1) in record 2.
  m.PutBytes(40 * 4096, std::vector<std::uint8_t>(4096, 'a'));
  m.PutBytes(60 * 4096, std::vector<std::uint8_t>(8192, 'b'));
  // Builds one attribute list entry of 32 bytes: type, entry length, first VCN, the record that
  // holds the extent, and the attribute's id there.
  auto entry = [](std::uint32_t type, std::uint64_t vcn, std::uint64_t record, std::uint16_t id) {
    std::vector<std::uint8_t> e(32, 0);
    Put32(e, 0, type);
    Put16(e, 4, 32);
    Put64(e, 8, vcn);
    Put64(e, 16, record);
    Put16(e, 24, id);
    return e;
  };
  std::vector<std::uint8_t> list;
  // The extent with VCN 1 is listed before the one with VCN 0, and the latter twice. The reader
  // has to sort them and drop the repeat, which is why two records are expected below, not three.
  for (const auto& e : {entry(0x30, 0, 1, 1), entry(0x80, 1, 2, 5), entry(0x80, 0, 3, 5), entry(0x80, 0, 3, 5)}) {
    list.insert(list.end(), e.begin(), e.end());
  }
  m.PutRecord(1, EncodeRecord({{.type = 0x20, .id = 0, .value = list},
                               {.type = 0x30, .id = 1, .value = FileNameValue(u"listed.bin", 1)}}));
  // Deltas start from 0 again in each extent, so this run lies at cluster 60, not at 40 + 60.
  m.PutRecord(2, EncodeRecord({{.type = 0x80, .id = 5, .resident = false, .value = {0x21, 0x02, 60, 0}, .startingVcn = 1}},
                              1, 1));
  // Only the extent that starts at VCN 0 carries the data size, here 12188 bytes for the whole
  // stream.
  m.PutRecord(3, EncodeRecord({{.type = 0x80, .id = 5, .resident = false, .value = {0x11, 0x01, 40, 0},
                                .dataSize = 3 * 4096 - 100}},
                              1, 1));
  auto record = m.table->record(1, true);
  auto data = record->attributes(0x80);
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(data[0].records().size(), 2u);
  EXPECT_EQ(data[0].records()[0].startingVcn, 0u);
  EXPECT_EQ(data[0].records()[1].startingVcn, 1u);
  EXPECT_EQ(record->fileName(), "listed.bin");

  ntfsparsercore::io::NtfsFile file(record);
  ASSERT_EQ(file.size(), 3u * 4096 - 100);
  std::vector<std::uint8_t> bytes(file.size());
  ASSERT_EQ(file.read(bytes.data(), bytes.size(), 0), bytes.size());
  // Offsets 4095 and 4096 are the two sides of the seam between the extents, so a swapped order or
  // a gap shows here.
  EXPECT_EQ(bytes[4095], 'a');
  EXPECT_EQ(bytes[4096], 'b');
  EXPECT_EQ(bytes.back(), 'b');
  EXPECT_EQ(file.runs().size(), 2u);
  // The last run is cut to the data size: 12188 - 4096 = 8092 bytes out of its two clusters.
  EXPECT_EQ(file.runs()[1].length, 2u * 4096 - 100);
}

TEST_F(NtfsRecordTest, AttributeListWalkEndsOnTypeZeroAndZeroLength) {
  MemoryVolume m;
  std::vector<std::uint8_t> list(96, 0);
  // Type 0 at 0 is skipped by 26 bytes, rounded to 32; the entry at 32 names the name.
  Put32(list, 32, 0x30), Put16(list, 36, 32), Put64(list, 48, 1), Put16(list, 56, 1);
  // A non-zero type of length 0 at 64 ends the walk.
  Put32(list, 64, 0x80);
  m.PutRecord(1, EncodeRecord({{.type = 0x20, .id = 0, .value = list},
                               {.type = 0x30, .id = 1, .value = FileNameValue(u"x", 1)}}));
  auto attributes = m.table->record(1, true)->attributes();
  // Only the entry at 32 counts. The 0x80 entry ends the walk without adding an attribute of its
  // own.
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0].type, 0x30u);
}

// Index entries: {record, sub-node VCN or -1, flags}; the last one of a node has flag 2.
struct IndexEntry {
  std::uint64_t record;
  std::int64_t subNode;
  std::uint32_t flags;
};

// Writes entries back to back from at. An entry takes 16 bytes, or 24 with a sub-node, whose VCN
// fills the last 8 bytes and whose presence is marked by flag bit 0.
void PutEntries(std::vector<std::uint8_t>& b, std::size_t at, const std::vector<IndexEntry>& entries) {
  for (const IndexEntry& e : entries) {
    const std::uint16_t length = e.subNode >= 0 ? 24 : 16;
    Put64(b, at, e.record);
    Put16(b, at + 8, length);
    Put32(b, at + 12, e.flags | (e.subNode >= 0 ? 1u : 0u));
    if (e.subNode >= 0) Put64(b, at + length - 8, static_cast<std::uint64_t>(e.subNode));
    at += length;
  }
}

// An INDX record of 4096 bytes without fixups (an update-sequence array of one word).
std::vector<std::uint8_t> IndexRecord(std::uint64_t vcn, const std::vector<IndexEntry>& entries) {
  std::vector<std::uint8_t> r(4096, 0);
  std::memcpy(r.data(), "INDX", 4);
  Put16(r, 4, 40);
  Put16(r, 6, 1);
  Put64(r, 16, vcn);
  // The offset of the first entry counts from the index header at 24, so 40 means byte 64, where
  // PutEntries starts.
  Put32(r, 24, 40);
  PutEntries(r, 64, entries);
  return r;
}

TEST_F(NtfsRecordTest, IndexWalksEndOnCyclesAndDamage) {
  struct Case {
    const char* name;
    std::vector<IndexEntry> root, node0, node1;
    std::vector<std::uint64_t> listed;
  };
  // An entry's sub-node is listed before the entry itself, and the entry with flag 2 holds no
  // file. In the cycle, 20 leads to node 0 and 30 to node 1, where 31 points back to node 0; that
  // node is already being walked, so the result is 31, 30, 20. Sub-node 7 lies outside the
  // two-cluster index, and only its parent entry is listed.
  const Case cases[] = {
      {"sub-nodes first, in key order", {{20, 0, 0}, {21, 1, 0}, {0, -1, 2}}, {{30, -1, 0}, {0, -1, 2}},
       {{31, -1, 0}, {0, -1, 2}}, {30, 20, 31, 21}},
      {"a cycle of sub-nodes", {{20, 0, 0}, {0, -1, 2}}, {{30, 1, 0}, {0, -1, 2}}, {{31, 0, 0}, {0, -1, 2}},
       {31, 30, 20}},
      {"a node that names itself", {{20, 0, 0}, {0, -1, 2}}, {{30, 0, 0}, {0, -1, 2}}, {}, {30, 20}},
      {"a sub-node that is not there", {{20, 7, 0}, {0, -1, 2}}, {}, {}, {20}},
      {"an entry of length 0", {{20, 0, 0}, {0, -1, 2}}, {{30, -1, 0}, {0, 0, 0}}, {}, {30, 20}},
      {"no last entry", {{20, -1, 0}, {21, -1, 0}}, {}, {}, {20, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryVolume m;
    // Reserves 24 bytes for each entry, although one without a sub-node uses 16. The rest stays
    // zero, so in the case without a last entry the walk meets an entry of length 0 at byte 64,
    // after both files.
    std::vector<std::uint8_t> root(32 + 24 * c.root.size(), 0);
    Put32(root, 8, 4096);
    // Counted from the index header at 16, so the entries start at byte 32.
    Put32(root, 16, 16);
    PutEntries(root, 32, c.root);
    auto node1 = IndexRecord(1, c.node1);
    // An unused node loses its INDX signature, so that a walk which strays into it finds no index
    // record.
    if (c.node1.empty()) std::memcpy(node1.data(), "BAAD", 4);
    auto node0 = IndexRecord(0, c.node0);
    // Recognises the damaged case by its all-zero last entry; proper last entries have flag 2.
    // PutEntries gave it a length of 24, which is overwritten here at byte 64 + 16 + 8 = 88.
    if (!c.node0.empty() && c.node0.back().record == 0 && c.node0.back().subNode == 0 && c.node0.back().flags == 0) {
      Put16(node0, 64 + 16 * (c.node0.size() - 1) + 8, 0);  // the damaged entry's length
    }
    // Clusters 100 and 101 become VCN 0 and 1 through the run list {0x11, 0x02, 100, 0} below.
    m.PutBytes(100 * 4096, node0);
    m.PutBytes(101 * 4096, node1);
    m.PutRecord(1, EncodeRecord({{.type = 0x90, .id = 1, .value = root},
                                 {.type = 0xA0, .id = 2, .resident = false, .value = {0x11, 0x02, 100, 0},
                                  .dataSize = 8192}},
                                3));
    EXPECT_EQ(ntfsparsercore::listDirectory(*m.table->record(1, true)), c.listed);
  }
}

TEST_F(NtfsRecordTest, TableDataIsPaddedToWholeClusters) {
  struct Case {
    const char* name;
    std::uint64_t length, offset, failFrom, expected;
    std::size_t zerosFrom;  // index in the result where padding starts
  };
  // The source has 3000 bytes, padded to 3 * 1024 = 3072. A read of 100 at 2990 therefore gets 10
  // data bytes and 72 zeros, 82 in all. When the source fails at 150, a read from 100 ends after
  // 50 bytes: zeros may stand in only for bytes past the data, never for bytes that could not be
  // read.
  const Case cases[] = {
      {"inside the data", 100, 100, UINT64_MAX, 100, 100},
      {"across the data's end", 100, 2990, UINT64_MAX, 82, 10},
      {"in the padding", 50, 3010, UINT64_MAX, 50, 0},
      {"past the padding", 10, 3072, UINT64_MAX, 0, 0},
      {"a failing read inside the data stays short", 100, 100, 150, 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<MemorySource>(std::vector<std::uint8_t>(3000, 0xAB));
    inner->failFrom = c.failFrom;
    ntfsparsercore::ClusterPaddedSource padded(inner, 1024);
    EXPECT_EQ(padded.size(), 3072u);
    // Filled with 0xEE so that a byte counted but never written differs from both data and
    // padding.
    std::vector<std::uint8_t> got(c.length, 0xEE);
    ASSERT_EQ(padded.read(got.data(), c.length, c.offset), c.expected);
    for (std::size_t i = 0; i < c.expected; ++i) EXPECT_EQ(got[i], i < c.zerosFrom ? 0xAB : 0) << i;
  }
}

TEST_F(NtfsRecordTest, ResidentDataHasNoRuns) {
  MemoryVolume m;
  // A resident value that would decode as a run list of one run.
  m.PutRecord(1, EncodeRecord({{.type = 0x80, .id = 1, .value = {0x11, 0x01, 0x05, 0x00}}}));
  ntfsparsercore::io::NtfsFile file(m.table->record(1, true));
  // Whether the value is resident must decide, not its bytes, which read as one cluster at cluster
  // 5. The size is the 4 bytes of the value itself.
  EXPECT_TRUE(file.isResident());
  EXPECT_EQ(file.size(), 4u);
  EXPECT_TRUE(file.runs().empty());
}

}  // namespace
