/*
 * Runs the read caches in front of an in-memory source that logs the offset and length of each
 * request, so the tests check both the bytes returned and what was asked of the source. CacheProxy
 * works in units and is shown to hold the last unit a request touched; HotPageProxy keeps several
 * pages and replaces the least recently used. A read that falls short returns the bytes before the
 * failure, and CacheProxy also reports the position in the global error queue, which the fixture
 * renews for each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/CacheProxy.h"
#include "ntfsparsercore/io/HotPageProxy.h"
#include "ntfsparsercore/io/SourceFactory.h"
#include "testkit/MemorySource.h"

namespace {

using blockdelta::testkit::MemorySource;
using ntfsparsercore::ErrorQueue;
using ntfsparsercore::io::CacheProxy;
using ntfsparsercore::io::HotPageProxy;

// Folding the higher bits of the index into each byte makes equal positions in different units
// differ: byte 0 is 0, byte 4096 is 16 and byte 16384 is 64. Data taken from the wrong unit
// therefore fails the comparison.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ (i >> 16));
  return bytes;
}

// The queue is global, and Create keeps what an existing queue holds, so Destroy has to come first
// for a test to start with no messages.
class CachesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorQueue::Destroy();
    ErrorQueue::Create();
  }
  void TearDown() override { ErrorQueue::Destroy(); }
};

TEST_F(CachesTest, WrapNeedsASourceAndAUnit) {
  ntfsparsercore::io::SourceFactory factory;
  EXPECT_FALSE(factory.wrap(std::make_shared<MemorySource>(Pattern(10)), 0));
  EXPECT_FALSE(factory.wrap(nullptr, 16384));
  // The size stays that of the source, 10 bytes, and is not rounded up to the 16 KiB unit.
  auto wrapped = factory.wrap(std::make_shared<MemorySource>(Pattern(10)), 16384);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->size(), 10u);
}

TEST_F(CachesTest, CacheProxyServesRequestsUnitByUnit) {
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t expected;
    std::vector<std::uint64_t> unitsRead;
  };
  // Every unit touched is read from its own start. For the third case, 16000 + 20000 = 36000 lies
  // past 32768, so three units are needed.
  const Case cases[] = {
      {"crosses a unit boundary", 16380, 10, 10, {0, 16384}},
      {"inside one unit", 100, 50, 50, {0}},
      {"three units", 16000, 20000, 20000, {0, 16384, 32768}},
      {"nothing asked", 5, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = Pattern(65536);
    auto inner = std::make_shared<MemorySource>(bytes);
    CacheProxy proxy(inner, 16384);
    // The extra byte keeps the vector from being empty in the zero-length case.
    std::vector<std::uint8_t> out(c.length + 1);
    EXPECT_EQ(proxy.read(out.data(), c.length, c.offset), c.expected);
    EXPECT_EQ(inner->offsetsRead, c.unitsRead);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.expected, bytes.begin() + c.offset));
  }
}

TEST_F(CachesTest, CacheProxyServesARepeatedReadFromMemory) {
  auto inner = std::make_shared<MemorySource>(Pattern(32768));
  CacheProxy proxy(inner, 16384);
  std::uint8_t out[8];
  // Offsets 16 and 16000 both fall in the unit at 0, so the second read needs nothing from the
  // source.
  proxy.read(out, 8, 16);
  proxy.read(out, 8, 16000);
  EXPECT_EQ(inner->reads, 1);
}

TEST_F(CachesTest, CacheProxyNeverServesAPartialLastUnitAndForgetsAFailedOne) {
  auto bytes = Pattern(20000);  // the second 16 KiB unit ends early
  auto inner = std::make_shared<MemorySource>(bytes);
  CacheProxy proxy(inner, 16384);
  std::vector<std::uint8_t> out(100);
  // From 16340 the first unit gives 16384 - 16340 = 44 bytes. The other 56 would come from the
  // second unit, which has only 20000 - 16384 = 3616 bytes and so counts as failed, although those
  // 56 do exist.
  EXPECT_EQ(proxy.read(out.data(), 100, 16340), 44u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 44, bytes.begin() + 16340));
  auto record = ErrorQueue::TakeNewest();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code, 1u);
  EXPECT_EQ(record->text, "Failed read cluster, position 16384");

  // Asking again reads the unit again: the failed unit is not held.
  const int readsBefore = inner->reads;
  EXPECT_EQ(proxy.read(out.data(), 10, 16400), 0u);
  EXPECT_EQ(inner->reads, readsBefore + 1);
  // The position reported is where the request stopped, here its own offset 16400, not the start
  // of the unit at 16384.
  EXPECT_EQ(ErrorQueue::TakeNewest()->text, "Failed read cluster, position 16400");
}

TEST_F(CachesTest, CacheProxyReadsTheWholeUnitsOfARequestInOneGo) {
  using Requests = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    const char* name;
    std::uint64_t heldBefore;  // a unit read first through an 8-byte request; 0: none
    std::uint64_t offset;
    std::uint64_t length;
    Requests requests;  // {offset, length}, the first read's included
    std::size_t shift = 0;  // of the destination from an aligned address
  };
  // Whole units inside a request are fetched together, partial ones at its ends singly. In the
  // second case, 384 bytes finish the unit at 0, two whole units follow as one request of 32768,
  // and the last 100 bytes need the unit at 49152.
  const Case cases[] = {
      {"whole units only", 0, 16384, 3 * 16384, {{16384, 49152}}},
      {"partial units at both ends", 0, 16000, 384 + 2 * 16384 + 100, {{0, 16384}, {16384, 32768}, {49152, 16384}}},
      {"less than a unit", 0, 16384, 100, {{16384, 16384}}},
      {"the unit held is not read again", 1, 16384, 2 * 16384, {{16384, 16384}, {32768, 16384}}},
      {"a destination not aligned goes unit by unit", 0, 16384, 2 * 16384, {{16384, 16384}, {32768, 16384}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Pattern(5 * 16384);
    auto inner = std::make_shared<MemorySource>(bytes);
    CacheProxy proxy(inner, 16384);
    std::uint8_t small[8];
    if (c.heldBefore != 0) ASSERT_EQ(proxy.read(small, 8, c.heldBefore * 16384), 8u);
    std::vector<std::uint8_t> buffer(c.length + 16);
    // Moves up to the next address divisible by 16, by nothing if the buffer already starts on
    // one, then adds the shift. That takes at most 15 + 1 bytes, which the 16 spare bytes of the
    // buffer cover.
    std::uint8_t* out = buffer.data() + (16 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 16) % 16 + c.shift;
    ASSERT_EQ(proxy.read(out, c.length, c.offset), c.length);
    EXPECT_TRUE(std::equal(out, out + c.length, bytes.begin() + c.offset));
    Requests requests;
    for (std::size_t i = 0; i < inner->offsetsRead.size(); ++i) requests.push_back({inner->offsetsRead[i], inner->lengthsRead[i]});
    EXPECT_EQ(requests, c.requests);
    // The cache holds the last unit the request touched, as the parsers' small reads expect.
    ASSERT_EQ(proxy.read(small, 8, c.offset + c.length - 8), 8u);
    EXPECT_TRUE(std::equal(small, small + 8, bytes.begin() + c.offset + c.length - 8));
    // The count has not grown, so the 8 bytes just read came from memory.
    EXPECT_EQ(inner->offsetsRead.size(), c.requests.size());
  }
  EXPECT_FALSE(ErrorQueue::TakeNewest());
}

TEST_F(CachesTest, CacheProxyWholeUnitsReadShortReportTheFirstUnitMissing) {
  const auto bytes = Pattern(40000);  // the third unit ends early
  auto inner = std::make_shared<MemorySource>(bytes);
  CacheProxy proxy(inner, 16384);
  std::vector<std::uint8_t> out(3 * 16384);
  // The third unit has only 40000 - 32768 = 7232 bytes. None of them are counted: the result stops
  // at the last whole unit, 32768.
  EXPECT_EQ(proxy.read(out.data(), out.size(), 0), 32768u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 32768, bytes.begin()));
  // One request for the three units; the third, which came back short, is not asked for
  // again (a device has tried it already, as often as it tries).
  EXPECT_EQ(inner->offsetsRead, (std::vector<std::uint64_t>{0}));
  const auto record = ErrorQueue::TakeNewest();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "Failed read cluster, position 32768");
  EXPECT_FALSE(ErrorQueue::TakeNewest());
}

TEST_F(CachesTest, CacheProxyRequestNearTheLastOffsetDoesNotWrap) {
  auto inner = std::make_shared<MemorySource>(Pattern(16384));
  CacheProxy proxy(inner, 16384);
  std::uint8_t out[64];
  // Offset plus length would wrap round to 53, below the offset itself. The request must still ask
  // for the unit holding the offset, once, and then fail.
  EXPECT_EQ(proxy.read(out, sizeof out, UINT64_MAX - 10), 0u);
  EXPECT_EQ(inner->offsetsRead, std::vector<std::uint64_t>{(UINT64_MAX - 10) / 16384 * 16384});
}

TEST_F(CachesTest, HotPageProxyWithoutPagesStillHasOneSlot) {
  auto bytes = Pattern(8192);
  HotPageProxy proxy(std::make_shared<MemorySource>(bytes), 4096, 0);
  EXPECT_EQ(proxy.SlotCount(), 1u);
  std::vector<std::uint8_t> out(6000);
  // Bytes 1000 to 6999 lie on two pages, so the only slot has to be refilled in the middle of the
  // read.
  EXPECT_EQ(proxy.read(out.data(), out.size(), 1000), 6000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 1000));
}

TEST_F(CachesTest, HotPageProxyReplacesTheLeastRecentlyUsedPage) {
  auto inner = std::make_shared<MemorySource>(Pattern(4 * 4096));
  HotPageProxy proxy(inner, 4096, 2);
  std::uint8_t out[16];
  // The second read of page 0 makes it newer than page 1, so page 2 takes the place of page 1.
  // Replacing in order of loading would have dropped page 0 instead.
  for (std::uint64_t page : {0, 1, 0, 2}) {
    ASSERT_EQ(proxy.read(out, sizeof out, page * 4096 + 8), sizeof out);
  }
  EXPECT_TRUE(proxy.HoldsPage(0));
  EXPECT_FALSE(proxy.HoldsPage(1));
  EXPECT_TRUE(proxy.HoldsPage(2));
  // Pages 0, 1 and 2 were each read from the inner source once.
  EXPECT_EQ(inner->offsetsRead, (std::vector<std::uint64_t>{0, 4096, 8192}));
}

TEST_F(CachesTest, EmptyReadsTouchNeitherTheSourceNorTheClock) {
  auto inner = std::make_shared<MemorySource>(Pattern(3 * 4096));
  HotPageProxy proxy(inner, 4096, 2);
  std::uint8_t out[4];
  proxy.read(out, 4, 0);       // page 0, tick 1
  proxy.read(out, 4, 4096);    // page 1, tick 2
  proxy.read(out, 0, 0);       // would make page 0 the newest if it counted
  proxy.read(out, 4, 8192);    // replaces page 0, the least recently used
  EXPECT_FALSE(proxy.HoldsPage(0));
  EXPECT_TRUE(proxy.HoldsPage(1));
  EXPECT_EQ(inner->reads, 3);
}

TEST_F(CachesTest, HotPageProxyBoundsItsSlotsWhateverThePageSize) {
  // With one-byte pages a limit on bytes alone would allow 52428800 slots; the count stops at
  // kMaxSlots.
  HotPageProxy proxy(std::make_shared<MemorySource>(Pattern(4096)), 1, 52428800);
  EXPECT_EQ(proxy.SlotCount(), HotPageProxy::kMaxSlots);
}

}  // namespace
