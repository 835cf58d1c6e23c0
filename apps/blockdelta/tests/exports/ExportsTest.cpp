/*
 * Calls the block-engine functions directly, over a small generated pair of stores, and checks
 * what they answer, what they write through their pointers and what they leave untouched. Apart
 * from the last two tests, which use no generated stores, each test opens handles through a
 * fixture that builds the stores, the devices over them and the machine scope in that order. The
 * error queue is shared by the tests in a process and outlives a handle, so tests empty it before
 * a step whose messages they judge. Reading it empties it, so the order of reads and calls
 * matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BlockEngineFixture.h"
#include "blockdelta.h"
#include "dll_unload.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "testkit/ImageMachine.h"

namespace blockdelta::testing {
namespace {

constexpr std::uint64_t kUnit = TwoStores::kUnit;

// Units 2 and 5 rewritten in place; unit 7 rewritten with the same bytes.
TwoStores SmallChange() {
  TwoStores stores(16 * kUnit);
  // Only three bytes near the start of unit 2 change, so with 8 KiB blocks its first half (block
  // 4) differs and its second half (block 5) does not.
  std::fill_n(stores.end.begin() + 2 * kUnit + 7, 3, 0xee);
  std::fill_n(stores.end.begin() + 5 * kUnit, kUnit, 0x5a);
  // Unit 7 is listed although its bytes are left alone: it shows up in the bitmap and in a plain
  // walk, but not in a walk with compare.
  stores.listed = {2, 5, 7};
  stores.Describe();
  return stores;
}

struct Message {
  std::uint32_t code;
  std::string text;
};

// Takes the queued messages, newest first, until GetNextError answers other than 1. Callers also
// use it just to empty the queue.
std::vector<Message> Messages() {
  std::vector<Message> messages;
  std::uint32_t code = 0;
  char text[512];
  for (;;) {
    // GetNextError writes no terminator after a message it cuts, so the buffer is zeroed for each
    // message and its last byte is never offered.
    std::memset(text, 0, sizeof text);
    if (GetNextError(&code, text, sizeof text - 1) != 1) {
      return messages;
    }
    messages.push_back({code, text});
  }
}

class ExportsTest : public ::testing::Test {
 protected:
  ExportsTest() : stores_(SmallChange()), bench_(stores_), machine_(bench_.machine) {}
  // Drops what an earlier test in the same process left queued, so that a test sees its own
  // messages only.
  void SetUp() override { Messages(); }

  // The default flag makes sure the error queue exists. A failed Init is recorded without ending
  // the test, so the result may be null; otherwise the caller releases it with FreeHandle.
  void* Open(std::uint64_t block, std::uint32_t flags = BLOCKDELTA_EXTENDED_ERRORS_FLAG) {
    void* handle = nullptr;
    EXPECT_EQ(Init(&handle, "volume", TwoStores::StartId().c_str(), TwoStores::EndId().c_str(), block, flags), 0);
    return handle;
  }

  // Members are built in this order: the bench takes the stores and the scope takes the bench's
  // machine, so neither may be moved above what it uses.
  TwoStores stores_;
  EngineBench bench_;
  testkit::ScopedMachine machine_;
};

TEST_F(ExportsTest, WalksTheChangedBlocksWithAndWithoutCompare) {
  for (const std::uint8_t compare : {0, 1, 0x80}) {
    SCOPED_TRACE(static_cast<int>(compare));
    void* handle = Open(8192);
    ASSERT_NE(handle, nullptr);
    std::vector<std::uint8_t> buffer(8192);
    std::vector<std::uint64_t> indexes;
    int result = 0;
    for (;;) {
      // The size goes in as the buffer's room and comes back as the block's length, so it is set
      // afresh for each call.
      std::uint64_t size = buffer.size(), index = ~0ull;
      result = GetBlock(handle, buffer.data(), &size, &index, compare);
      if (result != 0) {
        break;
      }
      EXPECT_EQ(size, 8192u);
      EXPECT_EQ(0, std::memcmp(buffer.data(), stores_.end.data() + index * 8192, 8192));
      indexes.push_back(index);
    }
    EXPECT_EQ(result, 2);
    // Any non-zero compare byte compares: unit 7 (blocks 14, 15) and the untouched half of
    // unit 2 (block 5) are passed over.
    const std::vector<std::uint64_t> compared{4, 10, 11}, all{4, 5, 10, 11, 14, 15};
    // Unit u covers 8 KiB blocks 2u and 2u + 1, so units 2, 5 and 7 give 4 and 5, 10 and 11, 14
    // and 15.
    EXPECT_EQ(indexes, compare ? compared : all);
    std::uint64_t size = buffer.size();
    // A finished walk keeps answering 2, here even with no place for the index.
    EXPECT_EQ(GetBlock(handle, buffer.data(), &size, nullptr, compare), 2);
    FreeHandle(handle);
  }
}

TEST_F(ExportsTest, DiffBitmapSizeProtocol) {
  void* handle = Open(16384);
  std::uint64_t size = 0;
  // A null buffer asks for the size: answer 1, and 16 units at one bit each need 2 bytes.
  EXPECT_EQ(GetDiffBitmap(handle, nullptr, &size), 1);
  EXPECT_EQ(size, 2u);
  std::uint8_t bitmap[2] = {0xcc, 0xcc};
  size = 1;
  // One byte is too little for two: the call answers -2 and changes neither the size nor the
  // bitmap.
  EXPECT_EQ(GetDiffBitmap(handle, bitmap, &size), -2);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(bitmap[0], 0xcc);
  size = 64;
  EXPECT_EQ(GetDiffBitmap(handle, bitmap, &size), 0);
  // Too much room is accepted, and the size comes back as the bytes really used.
  EXPECT_EQ(size, 2u);
  // The lowest bit is the first block: 4 + 32 + 128 = 0xa4.
  EXPECT_EQ(bitmap[0], 0xa4);  // units 2, 5 and 7
  EXPECT_EQ(bitmap[1], 0x00);
  FreeHandle(handle);
}

TEST_F(ExportsTest, BufferOneByteShortAsksForTheBlockSize) {
  void* handle = Open(4096);
  std::vector<std::uint8_t> buffer(4096);
  std::uint64_t size = 4095, index = 0;
  EXPECT_EQ(GetBlock(handle, buffer.data(), &size, &index, 0), -1);
  EXPECT_EQ(size, 4096u);
  // The size the refused call wrote back is passed on as it stands. The refusal used up no block,
  // so this call still gets the first one: unit 2 starts at 4 KiB block 2 * 4 = 8.
  EXPECT_EQ(GetBlock(handle, buffer.data(), &size, &index, 0), 0);
  EXPECT_EQ(index, 8u);
  FreeHandle(handle);
}

TEST_F(ExportsTest, ReadFailureAnswersMinusOneThenTheWalkIsOver) {
  bench_.devices->devices["end"]->resize(5 * kUnit);  // unit 5 is gone from the end copy
  void* handle = Open(16384);
  std::vector<std::uint8_t> buffer(16384);
  std::uint64_t size = buffer.size(), index = 0;
  EXPECT_EQ(GetBlock(handle, buffer.data(), &size, &index, 0), 0);
  EXPECT_EQ(index, 2u);
  // An odd value larger than the block passes the size check and shows whether the failing call
  // writes to it.
  size = 99999;
  // A short buffer answers -1 too; the two cases differ in that a failed read leaves the size as
  // it was.
  EXPECT_EQ(GetBlock(handle, buffer.data(), &size, &index, 0), -1);
  EXPECT_EQ(size, 99999u);
  // The failure ends the walk: listed unit 7 is not delivered after it.
  EXPECT_EQ(GetBlock(handle, buffer.data(), &size, &index, 0), 2);
  EXPECT_EQ(GetBlock(handle, buffer.data(), &size, &index, 0), 2);
  FreeHandle(handle);
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].code, 1u);
  // The position is the byte offset of unit 5: 5 * 16384 = 81920.
  EXPECT_EQ(messages[0].text, "Failed read cluster, position 81920");
}

TEST_F(ExportsTest, NullUnknownAndFreedHandlesAreRefused) {
  void* handle = Open(4096);
  std::uint8_t buffer[4096];
  std::uint64_t size = sizeof buffer, index = 0;
  int fake = 0;
  void* freed = Open(4096);
  FreeHandle(freed);
  // Emptied here so that the check at the end proves the refused calls queued nothing.
  Messages();
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(&fake), freed}) {
    EXPECT_EQ(GetDiffBitmap(bad, nullptr, &size), -2);
    EXPECT_EQ(GetBlock(bad, buffer, &size, &index, 0), -2);
    // Freeing a null, unknown or already freed handle must do nothing; the last is a second free
    // of the same value.
    FreeHandle(bad);
  }
  EXPECT_EQ(GetDiffBitmap(handle, nullptr, nullptr), -2);
  EXPECT_EQ(GetBlock(handle, nullptr, &size, &index, 0), -2);
  EXPECT_EQ(GetBlock(handle, buffer, nullptr, &index, 0), -2);
  EXPECT_EQ(size, sizeof buffer);
  // The refusals moved nothing: the walk starts at the first changed block.
  EXPECT_EQ(GetBlock(handle, buffer, &size, &index, 0), 0);
  EXPECT_EQ(index, 8u);
  FreeHandle(handle);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ExportsTest, FileCallsCheckArgumentsAndNeedAnNtfsEndView) {
  // The generated shadow copies hold no NTFS volume: the views cannot be opened.
  void* handle = Open(4096);
  void* freed = Open(4096);
  FreeHandle(freed);
  Messages();
  int fake = 0;
  std::uint64_t size = 7;
  void* excluded = &fake;
  const char* paths[] = {"/a.txt", nullptr};
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(&fake), freed}) {
    EXPECT_EQ(GetFileChangesMap(bad, "/a.txt", nullptr, &size), -2);
    EXPECT_EQ(ExcludeFiles(bad, &excluded, paths), -2);
  }
  EXPECT_EQ(GetFileChangesMap(handle, nullptr, nullptr, &size), -2);
  EXPECT_EQ(GetFileChangesMap(handle, "/a.txt", nullptr, nullptr), -2);
  // These refusals are silent, so the null path and null size were turned down before any view was
  // opened.
  EXPECT_TRUE(Messages().empty());
  // A known handle has its views opened (and their failures reported) before the other
  // arguments are looked at.
  EXPECT_EQ(ExcludeFiles(handle, nullptr, paths), -2);
  // This check also empties the queue, so the messages found after the next call come from a fresh
  // attempt to open the views.
  EXPECT_FALSE(Messages().empty());
  EXPECT_EQ(ExcludeFiles(handle, &excluded, nullptr), -2);
  EXPECT_FALSE(Messages().empty());

  // -3 tells views that cannot be opened from bad arguments, which answer -2. The size keeps its
  // 7.
  EXPECT_EQ(GetFileChangesMap(handle, "/a.txt", nullptr, &size), -3);
  EXPECT_EQ(size, 7u);
  EXPECT_FALSE(Messages().empty()) << "the failed view opens are reported";
  const char* none[] = {nullptr};
  // A list holding just its null terminator still fails with -3, and the output pointer is not
  // written.
  EXPECT_EQ(ExcludeFiles(handle, &excluded, none), -3);
  EXPECT_EQ(excluded, &fake);
  // The handle is as it was: its walk starts at the first changed block.
  std::uint8_t buffer[4096];
  std::uint64_t blockSize = sizeof buffer, index = 0;
  EXPECT_EQ(GetBlock(handle, buffer, &blockSize, &index, 0), 0);
  EXPECT_EQ(index, 8u);
  FreeHandle(handle);
  Messages();
}

TEST_F(ExportsTest, InitFailuresAnswerMinusTwoAndLeaveTheHandleAlone) {
  struct Case {
    const char* name;
    const char* volume;
    std::string start, end;
    std::uint64_t block;
    // The newest messages in order; older ones may follow. An empty list marks a refused block
    // size, checked by what must not be reported.
    std::vector<std::string> newest;
  };
  const std::string start = TwoStores::StartId(), end = TwoStores::EndId();
  std::string upper = start;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 135168 is 33 * 4096, so being a multiple of 4096 does not make a size acceptable. The
  // identifiers in upper case and in braces show that the text must match exactly.
  const Case cases[] = {
      {"volume missing", "nowhere\\", start, end, 4096,
       {"Can't open volume nowhere\\", "Invalid storage with empty guid", "Failed to read vss volume header",
        "Open file(nowhere) failed - 2."}},
      {"block size 4095", "volume", start, end, 4095, {}},
      {"block size 135168", "volume", start, end, 135168, {}},
      {"block size 0", "volume", start, end, 0, {}},
      // The checks come in order: the volume and its diff area before the block size, the
      // block size before the shadow copies.
      {"block size 4095, volume missing", "nowhere\\", start, end, 4095,
       {"Can't open volume nowhere\\", "Invalid storage with empty guid", "Failed to read vss volume header",
        "Open file(nowhere) failed - 2."}},
      {"block size 4095, start in upper case", "volume", upper, end, 4095, {}},
      {"start in upper case", "volume", upper, end, 4096,
       {"Failed build snapshot sequence. Start snapshot not find"}},
      {"start in braces", "volume", "{" + start + "}", end, 4096,
       {"Failed build snapshot sequence. Start snapshot not find"}},
      {"end before start", "volume", end, start, 4096, {"Failed build snapshot sequence. End snapshot not find"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker that is never followed; it would change if a failing Init wrote to the handle.
    void* handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(Init(&handle, c.volume, c.start.c_str(), c.end.c_str(), c.block, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
    const auto messages = Messages();
    // Stops the test before the loop below could index past the messages that came.
    ASSERT_GE(messages.size(), c.newest.size());
    for (std::size_t i = 0; i < c.newest.size(); ++i) {
      EXPECT_EQ(messages[i].text, c.newest[i]);
    }
    if (c.newest.empty()) {
      // The block engine adds nothing for an unusable size, and looks for no shadow copy;
      // only the diff-area readers' notices.
      for (const auto& m : messages) {
        EXPECT_EQ(m.text.find("size"), std::string::npos) << m.text;
        EXPECT_NE(m.code, static_cast<unsigned>(ntfsparsercore::kErrorStartNotFound)) << m.text;
        EXPECT_NE(m.code, static_cast<unsigned>(ntfsparsercore::kErrorEndNotFound)) << m.text;
      }
    }
  }
  void* handle = nullptr;
  EXPECT_EQ(Init(nullptr, "volume", start.c_str(), end.c_str(), 4096, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  for (int missing = 0; missing < 3; ++missing) {
    // Each round replaces one text with null: the volume, then the start, then the end.
    EXPECT_EQ(Init(&handle, missing == 0 ? nullptr : "volume", missing == 1 ? nullptr : start.c_str(),
                   missing == 2 ? nullptr : end.c_str(), 4096, 0),
              -2);
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ExportsTest, GetNextErrorHandsOverNewestFirstCutToTheBuffer) {
  void* handle = nullptr;
  ASSERT_EQ(Init(&handle, "nowhere", "a", "b", 4096, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  std::uint32_t code = 77;
  char text[8];
  // The filler shows exactly which bytes a call writes.
  std::memset(text, '#', sizeof text);
  // Arguments that cannot take a message leave it queued.
  EXPECT_EQ(GetNextError(nullptr, text, sizeof text), 0);
  EXPECT_EQ(GetNextError(&code, nullptr, 5), 0);
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(GetNextError(&code, text, 5), 1);
  EXPECT_EQ(code, 1u);
  // Five bytes are copied with no terminator, so the last three keep the filler. The message is
  // taken all the same: its remainder is lost and the next call gets the one after it.
  EXPECT_EQ(std::string(text, sizeof text), "Can't###");
  EXPECT_EQ(GetNextError(&code, nullptr, 0), 1);  // takes the message, copies nothing
  EXPECT_EQ(code, 12u);
  const auto rest = Messages();
  // Init queued four messages and two have been taken.
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].text, "Failed to read vss volume header");
  EXPECT_EQ(rest[1].text, "Open file(nowhere) failed - 2.");
  code = 77;
  EXPECT_EQ(GetNextError(&code, text, sizeof text), 0);
  EXPECT_EQ(code, 77u);
}

// Handles their caller left open, each with a run under way on a device that never gives it
// back, not even after its cancel: the unload cancels the reads of every handle before it
// waits for any, so the loader lock is held one grace in all, not one per handle.
TEST_F(ExportsTest, UnloadWaitsOneGraceForTheReadsOfEveryHandleLeftOpen) {
  using Clock = std::chrono::steady_clock;
  constexpr int kHandles = 3;
  constexpr long long kGraceMs = 200;
  for (int k = 0; k < kHandles; ++k) {
    void* handle = Open(16384);
    ASSERT_NE(handle, nullptr);
    std::vector<std::uint8_t> buffer(16384);
    std::uint64_t size = buffer.size(), index = 0;
    ASSERT_EQ(GetBlock(handle, buffer.data(), &size, &index, 0), 0);  // the next run is under way
  }
  std::vector<testkit::MemorySource*> underWay;
  for (const auto& device : bench_.devices->opened["end"]) {
    // Devices with no read outstanding are left alone; the count below checks that each handle has
    // exactly one that is waiting.
    if (device->outstanding == 0) continue;
    underWay.push_back(device.get());
    // Set only now, after the first blocks were delivered, so that just the reads already under
    // way are held back.
    device->grace = std::chrono::milliseconds(kGraceMs);
    device->stalled = true;
  }
  ASSERT_EQ(underWay.size(), std::size_t{kHandles});
  const auto started = Clock::now();
  dll_unload::ReleaseLibrary();
  const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  std::printf("%d handles left open, each with a read the device keeps: unloaded in %lld ms (grace %lld ms)\n",
              kHandles, waited, kGraceMs);
  int givenUp = 0;
  for (auto* device : underWay) givenUp += device->givenUp;
  EXPECT_EQ(givenUp, kHandles);
  EXPECT_GE(waited, kGraceMs - 5);
  // A shared wait takes about 200 ms and must stay under 390; three waits in a row would take
  // about 600.
  EXPECT_LT(waited, 2 * kGraceMs - 10) << "the handles' reads were waited for one handle after another";
  for (auto* device : underWay) device->WriteLate();
}

TEST(ExportsQueue, ComesOnlyWithTheFlagAndBeforeAnyArgumentCheck) {
  // Earlier tests in the process may have created the queue, which would hide that an Init without
  // the flag makes none.
  ntfsparsercore::ErrorQueue::Destroy();
  void* handle = nullptr;
  EXPECT_EQ(Init(&handle, "nowhere", "a", "b", 4096, 0), -2);
  std::uint32_t code = 0;
  char text[64];
  EXPECT_EQ(GetNextError(&code, text, sizeof text), 0);
  // Every argument is null or zero, yet the flag alone brings the queue into being before the call
  // is refused.
  EXPECT_EQ(Init(nullptr, nullptr, nullptr, nullptr, 0, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  EXPECT_TRUE(ntfsparsercore::ErrorQueue::Exists());
  // A later Init without the flag keeps the queue, and its reports are kept.
  EXPECT_EQ(Init(&handle, "nowhere", "a", "b", 4096, 0), -2);
  EXPECT_EQ(GetNextError(&code, text, sizeof text), 1);
  EXPECT_EQ(code, 1u);
}

TEST(ExportsFixed, AvailabilityAnswers) {
  EXPECT_EQ(ExtendedErrorsAvailable(), 1);
  EXPECT_EQ(LoggingAvailable(), 0);
}

}  // namespace
}  // namespace blockdelta::testing
