// blockdelta.dll end to end: two NTFS images made with mkntfs and ntfscp stand for the start
// and end shadow copies, a generated diff area describes how they differ, and a stand-in
// vssapi.dll beside this program lists the two shadow copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "ImagePairShadowCopies.h"
#include "LoadedLibrary.h"
#include "diffarea/Generator.h"

namespace blockdelta::testing {
namespace {

constexpr std::uint64_t kUnit = 16384;
const char* const kStartId = "7c000001-0001-4000-8000-000000000001";
const char* const kEndId = "7c000001-0001-4000-8000-000000000002";

// Covers begin up to but not including end; callers clip end to the image size, as nothing here
// checks it.
bool AllZero(const std::vector<std::uint8_t>& image, std::uint64_t begin, std::uint64_t end) {
  return std::all_of(image.begin() + begin, image.begin() + end, [](std::uint8_t b) { return b == 0; });
}

// What the diff area says about each 16 KiB unit, derived from the two images the way the
// shadow-copy service would have recorded it: a unit that held data at the start and was
// overwritten was saved in the start store (listed); a unit that was free at the start (all
// zero here) and holds data at the end shows in the bitmaps.
struct Volume {
  std::vector<std::uint8_t> start, end;
  // Units from coveredUnits on have no bit in the bitmaps, so they are never counted as free and a
  // change there can only be listed.
  std::uint64_t size = 0, coveredUnits = 0;
  std::set<std::uint64_t> listed, freeAtStart, freeAtEnd;

  // The last unit may be short, so the compared length is clipped to size. u must start inside the
  // volume, or the length would wrap round.
  bool UnitDiffers(std::uint64_t u) const {
    const std::uint64_t e = std::min((u + 1) * kUnit, size);
    return std::memcmp(start.data() + u * kUnit, end.data() + u * kUnit, e - u * kUnit) != 0;
  }
  // A unit free at both ends stays out. One free at the start and in use at the end counts
  // although no store saved it.
  bool InDiff(std::uint64_t u) const { return listed.count(u) || (freeAtStart.count(u) && !freeAtEnd.count(u)); }
  // Only such a unit has start contents that compare may hold against the end; a block touching
  // any other unit is delivered without that check.
  bool Comparable(std::uint64_t u) const { return u < coveredUnits && !freeAtStart.count(u); }

  // The last block is filled up with zeros to a whole block, which is how GetBlock is expected to
  // deliver it.
  std::vector<std::uint8_t> EndBlock(std::uint64_t j, std::uint64_t block) const {
    std::vector<std::uint8_t> bytes(block, 0);
    std::memcpy(bytes.data(), end.data() + j * block, std::min(block, size - j * block));
    return bytes;
  }
  bool BlockDiffers(std::uint64_t j, std::uint64_t block) const {
    const std::uint64_t n = std::min(block, size - j * block);
    return std::memcmp(start.data() + j * block, end.data() + j * block, n) != 0;
  }

  // Blocks that overlap a unit in the diff; with compare, less those that wholly existed at
  // the start and whose bytes are the same.
  std::vector<std::uint64_t> Expected(std::uint64_t block, bool compare) const {
    std::vector<std::uint64_t> out;
    for (std::uint64_t j = 0; j * block < size; ++j) {
      const std::uint64_t e = std::min((j + 1) * block, size);
      bool any = false, comparable = true;
      // Rounding down finds the first unit the block touches. With blocks of 36864, block 1 spans
      // bytes 36864 to 73728 and so touches units 2, 3 and 4.
      for (std::uint64_t u = j * block / kUnit; u * kUnit < e; ++u) {
        any = any || InDiff(u);
        comparable = comparable && Comparable(u);
      }
      // Without compare, one unit in the diff is enough, whichever part of it changed: a single
      // listed unit brings in all four of its 4096-byte blocks.
      if (any && !(compare && comparable && !BlockDiffers(j, block))) {
        out.push_back(j);
      }
    }
    return out;
  }
};

class DllEndToEnd : public ::testing::Test {
 protected:
  // Runs once for the suite: sorts the units of the two images into the sets of Volume, writes
  // those sets out as a diff area, then loads the library. The tests share the result and must
  // leave it as it is.
  static void SetUpTestSuite() {
    const std::string folder = ProgramFolder();
    volume_ = new Volume;
    Volume& v = *volume_;
    v.start = ReadImage(folder + "images\\start.img");
    v.end = ReadImage(folder + "images\\end.img");
    ASSERT_GT(v.start.size(), 0u);
    ASSERT_EQ(v.start.size(), v.end.size());
    v.size = v.start.size();
    // Rounds down to whole bitmap bytes of eight units, while the unit count below rounds up. A
    // volume of 300000 bytes would have 19 units, the last one short, of which 16 are covered.
    v.coveredUnits = v.size / (kUnit * 8) * 8;
    const std::uint64_t units = (v.size + kUnit - 1) / kUnit;
    for (std::uint64_t u = 0; u < units; ++u) {
      const std::uint64_t e = std::min((u + 1) * kUnit, v.size);
      const bool zeroAtStart = AllZero(v.start, u * kUnit, e), zeroAtEnd = AllZero(v.end, u * kUnit, e);
      if (u < v.coveredUnits && zeroAtStart) v.freeAtStart.insert(u);
      if (u < v.coveredUnits && zeroAtEnd) v.freeAtEnd.insert(u);
      // A changed unit goes into listed unless the bitmaps can show it. Past coveredUnits they
      // cannot, so there even a unit that was zero at the start is listed.
      if (v.UnitDiffers(u) && !(u < v.coveredUnits && zeroAtStart)) v.listed.insert(u);
    }
    // Units the start store saved although their bytes came back the same.
    int extra = 0;
    // At most three. A block made up only of such units is delivered without compare and passed
    // over with it, so the two modes can be told apart.
    for (std::uint64_t u = 0; u < units && extra < 3; ++u) {
      if (!v.UnitDiffers(u) && !v.freeAtStart.count(u) && !v.listed.count(u)) {
        v.listed.insert(u);
        ++extra;
      }
    }

    diffarea::Scenario scenario;
    scenario.volumeSize = v.size;
    scenario.volumeGuid = diffarea::GuidFromText("7c0000aa-0001-4000-8000-0000000000aa");
    scenario.storageGuid = scenario.volumeGuid;
    const char* ids[2] = {kStartId, kEndId};
    // Store 0 is the start copy and store 1 the end copy, in step with ids; the sequence key and
    // creation time rise with i, which puts the end copy later.
    for (int i = 0; i < 2; ++i) {
      diffarea::Store store;
      store.storeGuid = diffarea::GuidFromText(std::string("7c000003-0001-4000-8000-00000000000") + char('1' + i));
      store.shadowCopyId = diffarea::GuidFromText(ids[i]);
      store.shadowCopySetId = diffarea::GuidFromText(std::string("7c000002-0001-4000-8000-00000000000") + char('1' + i));
      store.sequenceKey = i + 1;
      store.creationTime = 0x01da000000000000ull + i;
      store.currentBitmap.assign(v.size / (kUnit * 8), 0);
      for (auto u : i == 0 ? v.freeAtStart : v.freeAtEnd) {
        // A set bit means free. Unit 19 is bit 3 of byte 2. The free sets hold covered units only,
        // so u / 8 stays inside the bitmap.
        store.currentBitmap[u / 8] |= static_cast<std::uint8_t>(1u << (u % 8));
      }
      scenario.stores.push_back(store);
    }
    // Only the start store gets a block list. The set yields its units in ascending order, so the
    // volume offsets ascend too.
    for (auto u : v.listed) {
      diffarea::BlockListEntry entry;
      entry.volumeOffset = u * kUnit;
      // The size is read before the entry is added, so the first entry gets offset 16384, the
      // second 32768, and offset 0 is never given out.
      entry.relativeOffset = (scenario.stores[0].blockList.size() + 1) * kUnit;
      scenario.stores[0].blockList.push_back(entry);
    }
    copies_ = new ImagePairShadowCopies;
    ASSERT_TRUE(copies_->Write(scenario, folder, "work", ids));
    volumePath_ = copies_->VolumePath();

    dll_ = new LoadedLibrary;
    ASSERT_TRUE(dll_->Load()) << "blockdelta.dll or one of its functions is missing";
  }

  static void TearDownTestSuite() {
    delete volume_;
    delete dll_;
    copies_->Remove();
    delete copies_;
  }

  // A failed Init is recorded but does not stop the test, so callers must check for null before
  // they go on. They also free the handle.
  void* Open(std::uint64_t block, const char* start = kStartId, const char* end = kEndId) {
    void* handle = nullptr;
    EXPECT_EQ(dll_->Init(&handle, volumePath_.c_str(), start, end, block, BLOCKDELTA_EXTENDED_ERRORS_FLAG), 0);
    return handle;
  }

  // The error queue belongs to the library, not to a handle, and the library stays loaded for the
  // whole suite: messages left behind would turn up in a later test. Code 0 means the queue is
  // empty.
  static void DrainErrors() {
    while (dll_->NextError().first != 0) {
    }
  }

  static Volume* volume_;
  static LoadedLibrary* dll_;
  static ImagePairShadowCopies* copies_;
  static std::string volumePath_;
};

Volume* DllEndToEnd::volume_ = nullptr;
LoadedLibrary* DllEndToEnd::dll_ = nullptr;
ImagePairShadowCopies* DllEndToEnd::copies_ = nullptr;
std::string DllEndToEnd::volumePath_;

// Guards the other tests against images too plain to prove anything.
TEST_F(DllEndToEnd, TheImagesDifferInEveryWayTheDiffAreaCanTell) {
  const Volume& v = *volume_;
  // Up to three listed units may be the unchanged ones added during setup, so more than three
  // means that at least one listed unit really changed.
  EXPECT_GT(v.listed.size(), 3u);
  EXPECT_TRUE(std::any_of(v.freeAtStart.begin(), v.freeAtStart.end(),
                          [&](std::uint64_t u) { return !v.freeAtEnd.count(u); }));
  // The volume must end inside a unit, so that the short last unit and the zero padding are put to
  // use.
  EXPECT_NE(v.size % kUnit, 0u);
}

TEST_F(DllEndToEnd, DeliversTheChangedBlocksWithTheirEndContents) {
  const Volume& v = *volume_;
  // The sizes cover blocks smaller than a unit, equal to one, several units long, and 36864, which
  // is two and a quarter units and so straddles unit borders.
  for (const std::uint64_t block : {4096ull, 12288ull, 16384ull, 36864ull, 65536ull, 131072ull}) {
    for (const std::uint8_t compare : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "block " << block << " compare " << int(compare));
      void* handle = Open(block);
      ASSERT_NE(handle, nullptr);
      std::vector<std::uint8_t> buffer(block);
      std::vector<std::uint64_t> delivered;
      int result;
      for (;;) {
        // Both are set afresh for each call, since GetBlock writes to them. Even for the short
        // last block, size must come back as a whole block.
        std::uint64_t size = block, index = 0;
        result = dll_->GetBlock(handle, buffer.data(), &size, &index, compare);
        if (result != 0) break;
        ASSERT_EQ(size, block);
        ASSERT_TRUE(buffer == v.EndBlock(index, block)) << "contents of block " << index;
        delivered.push_back(index);
      }
      // 0 means a block was delivered and 2 that the walk is over; any other value here is an
      // error that cut the walk short.
      EXPECT_EQ(result, 2);
      // Comparing vectors checks the order as well: blocks must come in ascending order, each one
      // once.
      EXPECT_EQ(delivered, v.Expected(block, compare != 0));
      // Every block whose bytes differ is delivered; with compare and blocks of whole units,
      // nothing else is.
      std::vector<std::uint64_t> differing;
      for (std::uint64_t j = 0; j * block < v.size; ++j) {
        if (v.BlockDiffers(j, block)) differing.push_back(j);
      }
      EXPECT_TRUE(std::includes(delivered.begin(), delivered.end(), differing.begin(), differing.end()));
      // Smaller or straddling blocks are left out because a unit that was free at the start may
      // have been filled only in part. Its still-zero 4096-byte blocks are delivered although
      // their bytes are equal.
      if (compare && block % kUnit == 0) {
        EXPECT_EQ(delivered, differing);
      }
      // Asking again after the end must give 2 again, and a null index is accepted.
      std::uint64_t size = block;
      EXPECT_EQ(dll_->GetBlock(handle, buffer.data(), &size, nullptr, compare), 2);
      dll_->FreeHandle(handle);
    }
  }
  DrainErrors();
}

TEST_F(DllEndToEnd, BitmapMarksTheBlocksTheWalkDelivers) {
  const std::uint64_t block = 65536;
  void* handle = Open(block);
  ASSERT_NE(handle, nullptr);
  std::uint64_t size = 0;
  // A null buffer asks for the size: the call returns 1 and stores the number of bytes needed.
  ASSERT_EQ(dll_->GetDiffBitmap(handle, nullptr, &size), 1);
  const std::uint64_t blocks = (volume_->size + block - 1) / block;
  EXPECT_GE(size * 8, blocks);
  std::vector<std::uint8_t> bitmap(size);
  ASSERT_EQ(dll_->GetDiffBitmap(handle, bitmap.data(), &size), 0);
  std::vector<std::uint64_t> marked;
  // Goes through every bit, including spare ones past the last block; if one of those were set, it
  // would break the comparison below.
  for (std::uint64_t j = 0; j < size * 8; ++j) {
    if ((bitmap[j / 8] >> (j % 8)) & 1) marked.push_back(j);
  }
  EXPECT_EQ(marked, volume_->Expected(block, false));
  dll_->FreeHandle(handle);
  DrainErrors();
}

// Where each 512-byte piece of a file lies in the end image (the file's bytes are unique).
std::vector<std::uint64_t> PiecesOnVolume(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& file) {
  // Looks sectors up by their first eight bytes. emplace keeps the first entry, so when two
  // sectors begin alike the lower offset wins.
  std::map<std::uint64_t, std::uint64_t> byPrefix;
  for (std::uint64_t at = 0; at + 8 <= image.size(); at += 512) {
    std::uint64_t prefix;
    std::memcpy(&prefix, image.data() + at, 8);
    byPrefix.emplace(prefix, at);
  }
  std::vector<std::uint64_t> where;
  for (std::uint64_t i = 0; i * 512 < file.size(); ++i) {
    std::uint64_t prefix;
    // Reads eight bytes even from the last piece, so that piece must have at least eight. A file
    // of 200000 bytes ends with piece 390, which has 320.
    std::memcpy(&prefix, file.data() + i * 512, 8);
    const auto it = byPrefix.find(prefix);
    const std::uint64_t n = std::min<std::uint64_t>(512, file.size() - i * 512);
    // The prefix only finds a candidate; comparing the whole piece confirms it. A piece that is
    // not found fails the test but still adds an offset of 0, so that the indexes stay in step
    // with the file.
    EXPECT_TRUE(it != byPrefix.end() && std::memcmp(image.data() + it->second, file.data() + i * 512, n) == 0)
        << "piece " << i;
    where.push_back(it == byPrefix.end() ? 0 : it->second);
  }
  return where;
}

// Bits count from the lowest of each byte: 0x04 in byte 1 is block 10. The result is in ascending
// order.
std::vector<std::uint64_t> BitsOf(const std::vector<std::uint8_t>& bitmap) {
  std::vector<std::uint64_t> set;
  for (std::uint64_t j = 0; j < bitmap.size() * 8; ++j) {
    if ((bitmap[j / 8] >> (j % 8)) & 1) set.push_back(j);
  }
  return set;
}

// Walks without compare from wherever the handle stands. Any result but 0 ends it, so an error
// shows up only as a list that is too short.
std::vector<std::uint64_t> WalkAll(LoadedLibrary& dll, void* handle, std::uint64_t block) {
  std::vector<std::uint8_t> buffer(block);
  std::vector<std::uint64_t> delivered;
  std::uint64_t size = block, index = 0;
  while (dll.GetBlock(handle, buffer.data(), &size, &index, 0) == 0) {
    delivered.push_back(index);
  }
  return delivered;
}

TEST_F(DllEndToEnd, FileChangesMapHoldsTheRewrittenFilesChangedBlocks) {
  const Volume& v = *volume_;
  const auto file = ReadImage(ProgramFolder() + "images\\rewritten.bin");
  ASSERT_EQ(file.size(), 200000u);
  const auto where = PiecesOnVolume(v.end, file);
  for (const std::uint64_t block : {4096ull, 16384ull, 65536ull}) {
    SCOPED_TRACE(::testing::Message() << "block " << block);
    void* handle = Open(block);
    ASSERT_NE(handle, nullptr);
    const auto changed = v.Expected(block, false);
    const std::set<std::uint64_t> changedSet(changed.begin(), changed.end());
    std::set<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < where.size(); ++i) {
      // The lookup uses the block on the volume, the mark the block within the file. With
      // 4096-byte blocks, piece 10 at volume offset 1050112 is looked up as block 256 and marks
      // file block 1.
      if (changedSet.count(where[i] / block)) expected.insert(i * 512 / block);
    }
    EXPECT_FALSE(expected.empty());

    std::uint64_t size = 0;
    ASSERT_EQ(dll_->GetFileChangesMap(handle, "/rewritten.bin", nullptr, &size), 1);
    const std::uint64_t fileBlocks = (file.size() + block - 1) / block;
    // One bit per file block, rounded up to bytes: 200000 bytes make 49, 13 and 4 blocks for the
    // three sizes, and so 7, 2 and 1 bytes.
    ASSERT_EQ(size, (fileBlocks + 7) / 8);
    std::uint64_t small = size - 1;
    // Four bytes more than needed, filled with a pattern that shows a write beyond the map.
    std::vector<std::uint8_t> map(size + 4, 0xAA);
    // With 65536-byte blocks the map is a single byte, which leaves no smaller size above zero to
    // try.
    if (size > 1) {
      EXPECT_EQ(dll_->GetFileChangesMap(handle, "/rewritten.bin", map.data(), &small), -2);
      EXPECT_EQ(small, size - 1);
    }
    std::uint64_t given = map.size();
    ASSERT_EQ(dll_->GetFileChangesMap(handle, "/rewritten.bin", map.data(), &given), 0);
    EXPECT_EQ(given, map.size());
    EXPECT_EQ(map[size], 0xAA) << "written past the map";
    // The extra bytes must go first, or the bits of their 0xAA pattern would be read as marked
    // blocks.
    map.resize(size);
    const auto marked = BitsOf(map);
    EXPECT_EQ(std::set<std::uint64_t>(marked.begin(), marked.end()), expected);

    // A file that did not exist at the start is changed everywhere.
    std::uint64_t freshSize = 0;
    ASSERT_EQ(dll_->GetFileChangesMap(handle, "/fresh.bin", nullptr, &freshSize), 1);
    std::vector<std::uint8_t> fresh(freshSize);
    ASSERT_EQ(dll_->GetFileChangesMap(handle, "/fresh.bin", fresh.data(), &freshSize), 0);
    EXPECT_EQ(fresh, std::vector<std::uint8_t>(freshSize, 0xFF));
    dll_->FreeHandle(handle);
  }
  DrainErrors();
}

TEST_F(DllEndToEnd, ExcludedFileLeavesTheWalkOfBothHandles) {
  const Volume& v = *volume_;
  const auto file = ReadImage(ProgramFolder() + "images\\rewritten.bin");
  const auto where = PiecesOnVolume(v.end, file);
  for (const std::uint64_t block : {4096ull, 16384ull}) {
    SCOPED_TRACE(::testing::Message() << "block " << block);
    // A block is left out when each of its sectors holds a whole 512 bytes of the file.
    std::set<std::uint64_t> ownedSectors;
    for (std::uint64_t i = 0; i < where.size(); ++i) {
      // The last piece fills only 320 bytes of its sector. That sector is not wholly the file's,
      // so the block around it must stay in the walk.
      if ((i + 1) * 512 <= file.size()) ownedSectors.insert(where[i] / 512);
    }
    std::vector<std::uint64_t> expected;
    std::uint64_t cleared = 0;
    for (const std::uint64_t j : v.Expected(block, false)) {
      bool whole = true;
      for (std::uint64_t s = j * block / 512; s < (j + 1) * block / 512; ++s) whole = whole && ownedSectors.count(s);
      if (whole) {
        ++cleared;
      } else {
        expected.push_back(j);
      }
    }
    // Without a single block cleared, the comparisons below would pass even if the exclusion did
    // nothing.
    EXPECT_GT(cleared, 0u);

    void* handle = Open(block);
    ASSERT_NE(handle, nullptr);
    std::uint64_t size = block;
    std::vector<std::uint8_t> buffer(block);
    // Moves the first handle on by one block, so that the full walk of the new handle later shows
    // it did not take over this position.
    ASSERT_EQ(dll_->GetBlock(handle, buffer.data(), &size, nullptr, 0), 0);

    void* excluded = nullptr;
    // The file that exists comes first: if bits were cleared path by path before the missing one
    // was noticed, the bitmap read below would show it.
    const char* missing[] = {"/rewritten.bin", "/no-such-file.bin", nullptr};
    EXPECT_EQ(dll_->ExcludeFiles(handle, &excluded, missing), -3);
    EXPECT_EQ(excluded, nullptr);
    std::uint64_t bitmapSize = 0;
    ASSERT_EQ(dll_->GetDiffBitmap(handle, nullptr, &bitmapSize), 1);
    std::vector<std::uint8_t> bitmap(bitmapSize);
    ASSERT_EQ(dll_->GetDiffBitmap(handle, bitmap.data(), &bitmapSize), 0);
    EXPECT_EQ(BitsOf(bitmap), v.Expected(block, false)) << "a failed exclusion cleared bits";

    const char* paths[] = {"/rewritten.bin", nullptr};
    ASSERT_EQ(dll_->ExcludeFiles(handle, &excluded, paths), 0);
    ASSERT_NE(excluded, nullptr);
    ASSERT_EQ(dll_->GetDiffBitmap(handle, bitmap.data(), &bitmapSize), 0);
    EXPECT_EQ(BitsOf(bitmap), expected);
    ASSERT_EQ(dll_->GetDiffBitmap(excluded, bitmap.data(), &bitmapSize), 0);
    EXPECT_EQ(BitsOf(bitmap), expected);
    // The new handle walks from block 0 and outlives the first.
    dll_->FreeHandle(handle);
    EXPECT_EQ(WalkAll(*dll_, excluded, block), expected);
    // An empty list is valid and gives another handle with the same blocks. The handle it is made
    // from has already been walked to its end, yet the new one starts over.
    const char* none[] = {nullptr};
    void* again = nullptr;
    EXPECT_EQ(dll_->ExcludeFiles(excluded, &again, none), 0);
    EXPECT_EQ(WalkAll(*dll_, again, block), expected);
    dll_->FreeHandle(again);
    dll_->FreeHandle(excluded);
  }
  DrainErrors();
}

TEST_F(DllEndToEnd, FileCallsRefuseBadArgumentsAndMissingFiles) {
  void* handle = Open(4096);
  ASSERT_NE(handle, nullptr);
  // The queue must be empty here, because the message check below takes whatever comes first.
  DrainErrors();
  std::uint64_t size = 0;
  EXPECT_EQ(dll_->GetFileChangesMap(handle, "/no-such-file.bin", nullptr, &size), -3);
  EXPECT_EQ(dll_->GetFileChangesMap(handle, "/", nullptr, &size), -3);
  // The first message is the one about the directory, so the call for the missing file before it
  // must have queued none.
  EXPECT_EQ(dll_->NextError(), (std::pair<std::uint32_t, std::string>{2, "It is a directory ."}));
  EXPECT_EQ(dll_->GetFileChangesMap(nullptr, "/rewritten.bin", nullptr, &size), -2);
  EXPECT_EQ(dll_->GetFileChangesMap(handle, nullptr, nullptr, &size), -2);
  EXPECT_EQ(dll_->GetFileChangesMap(handle, "/rewritten.bin", nullptr, nullptr), -2);
  void* excluded = nullptr;
  const char* paths[] = {"/rewritten.bin", nullptr};
  EXPECT_EQ(dll_->ExcludeFiles(nullptr, &excluded, paths), -2);
  EXPECT_EQ(dll_->ExcludeFiles(handle, nullptr, paths), -2);
  EXPECT_EQ(dll_->ExcludeFiles(handle, &excluded, nullptr), -2);
  EXPECT_EQ(excluded, nullptr);
  dll_->FreeHandle(handle);
  // The handle's address is still at hand but no longer valid; both file calls must refuse it just
  // as they refuse null.
  EXPECT_EQ(dll_->GetFileChangesMap(handle, "/rewritten.bin", nullptr, &size), -2);
  EXPECT_EQ(dll_->ExcludeFiles(handle, &excluded, paths), -2);
  DrainErrors();
}

TEST_F(DllEndToEnd, FreedAndUnknownHandlesAreRefused) {
  void* handle = Open(4096);
  ASSERT_NE(handle, nullptr);
  dll_->FreeHandle(handle);
  // Freeing a handle twice, or freeing null, must do nothing.
  dll_->FreeHandle(handle);
  dll_->FreeHandle(nullptr);
  std::uint8_t buffer[4096];
  std::uint64_t size = sizeof buffer;
  EXPECT_EQ(dll_->GetBlock(handle, buffer, &size, nullptr, 0), -2);
  EXPECT_EQ(dll_->GetDiffBitmap(handle, nullptr, &size), -2);
  int local = 0;
  // An address that Init never gave out must be refused like a freed handle.
  EXPECT_EQ(dll_->GetBlock(&local, buffer, &size, nullptr, 0), -2);
  EXPECT_EQ(dll_->ExtendedErrorsAvailable(), 1);
  EXPECT_EQ(dll_->LoggingAvailable(), 0);
  DrainErrors();
}

TEST_F(DllEndToEnd, InitFailuresComeWithTheirCodedMessages) {
  DrainErrors();
  void* handle = nullptr;
  // The two ids are swapped, so the end copy would come before the start copy.
  EXPECT_EQ(dll_->Init(&handle, volumePath_.c_str(), kEndId, kStartId, 4096, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  EXPECT_EQ(handle, nullptr);
  const auto [code, text] = dll_->NextError();
  EXPECT_EQ(code, 14u);
  EXPECT_EQ(text, "Failed build snapshot sequence. End snapshot not find");
  DrainErrors();
  // A block size one byte over the 4096 that works elsewhere must be refused, and so must a null
  // place for the handle.
  EXPECT_EQ(dll_->Init(&handle, volumePath_.c_str(), kStartId, kEndId, 4097, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  EXPECT_EQ(dll_->Init(nullptr, volumePath_.c_str(), kStartId, kEndId, 4096, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace blockdelta::testing
