// How a block walk ends: whatever fails ends it for good with the blocks before exact, a
// span that failed is not asked for again, and a walk that is over holds no request and no
// run buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BlockEngineFixture.h"
#include "dorvexcore/blocks/BlockProcessor.h"
#include "dorvexcore/blocks/BlockReader.h"

namespace blockdelta::testing {
namespace {

using dorvexcore::BlockProcessor;
using dorvexcore::BlockReader;
using testkit::MemorySource;
constexpr std::uint64_t kUnit = TwoStores::kUnit;

using BlockWalkEndsTest = QueuedErrorsTest;

// More runs of changed units than a walk requests ahead at once, the last one longer than a
// read-ahead, so that requests are started and under way all through a walk; units 3 and 31
// keep their bytes (a compare walk passes them over).
TwoStores SeveralRuns() {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs = {{2, 2}, {6, 1}};
  for (std::uint64_t u = 10; u < 300; u += 20) runs.push_back({u, 3});
  runs.push_back({300, 160});
  TwoStores stores(480 * kUnit);
  for (const auto& [first, count] : runs) {
    for (std::uint64_t u = first; u < first + count; ++u) {
      stores.listed.insert(u);
      if (u != 3 && u != 31) stores.end[u * kUnit + 5] ^= 0xff;
    }
  }
  stores.Describe();
  return stores;
}

MemorySource& Device(EngineBench& bench, const char* name) { return *bench.devices->opened[name].back(); }

// A fault that sets in after some blocks were handed out: the call that meets it answers
// kFailed with the size as given, every later call kNoMoreBlocks, and what came before is
// exactly what a walk without the fault hands out first.
TEST_F(BlockWalkEndsTest, AnyFailureEndsTheWalkForGood) {
  struct Case {
    const char* name;
    bool comparesOnly;  // the start copy is read by compare walks alone
    std::function<void(EngineBench&)> fault;
  };
  const Case cases[] = {
      {"a request ahead cannot be allocated", false, [](EngineBench& b) { Device(b, "end").throwOnStart = true; }},
      {"the start copy's request cannot be allocated", true,
       [](EngineBench& b) { Device(b, "start").throwOnStart = true; }},
      {"the end copy cannot be read", false, [](EngineBench& b) { Device(b, "end").failFrom = 0; }},
  };
  const TwoStores stores = SeveralRuns();
  for (const std::uint64_t block : {4096ull, 16384ull, 131072ull}) {
    for (const bool compare : {false, true}) {
      EngineBench clean(stores);
      BlockProcessor reference(block, 0);
      ASSERT_EQ(clean.Prepare(reference), 0);
      const auto all = Walk(reference, compare);
      ASSERT_GT(all.size(), 4u);
      for (const auto& c : cases) {
        if (c.comparesOnly && !compare) continue;
        for (const std::size_t after : {std::size_t{1}, std::size_t{3}}) {
          SCOPED_TRACE(::testing::Message() << c.name << ", block " << block << ", compare " << compare << ", after "
                                            << after);
          EngineBench bench(stores);
          BlockProcessor engine(block, 0);
          ASSERT_EQ(bench.Prepare(engine), 0);
          std::vector<std::uint8_t> buffer(block + 1);
          std::vector<Delivered> delivered;
          std::int64_t result = 0;
          std::uint64_t size = 0;
          for (;;) {
            if (delivered.size() == after) c.fault(bench);
            size = buffer.size();
            result = engine.NextChangedBlock(buffer.data(), &size, compare);
            if (result < 0) break;
            delivered.push_back({static_cast<std::uint64_t>(result), {buffer.begin(), buffer.begin() + block}});
          }
          EXPECT_EQ(result, BlockProcessor::kFailed);
          EXPECT_EQ(size, block + 1) << "the size stays as given";
          ASSERT_LE(delivered.size(), all.size());
          ASSERT_GE(delivered.size(), after);
          for (std::size_t k = 0; k < delivered.size(); ++k) {
            EXPECT_EQ(delivered[k].index, all[k].index) << k;
            EXPECT_TRUE(delivered[k].bytes == all[k].bytes) << "block " << delivered[k].index;
          }
          size = buffer.size();
          EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, compare), BlockProcessor::kNoMoreBlocks);
          EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, compare), BlockProcessor::kNoMoreBlocks);
          EXPECT_EQ(Device(bench, "end").outstanding + Device(bench, "start").outstanding, 0)
              << "every request under way was cancelled before the failure was told";
          DrainErrors();
        }
      }
    }
  }
}

// One run of the longest request whose last 512 bytes cannot be read: one request for the
// run, then the block that came back short alone, once; the blocks before it are handed
// out, then the walk is over.
TEST_F(BlockWalkEndsTest, AFailedSpanIsAskedForOnlyOnceMore) {
  constexpr std::uint64_t kRunFirst = 16, kRunUnits = BlockReader::kReadAheadBytes / kUnit;
  TwoStores stores(256 * kUnit);
  for (std::uint64_t u = kRunFirst; u < kRunFirst + kRunUnits; ++u) {
    stores.listed.insert(u);
    stores.end[u * kUnit] ^= 0xff;
  }
  stores.Describe();
  const std::uint64_t runBegin = kRunFirst * kUnit, runEnd = (kRunFirst + kRunUnits) * kUnit;
  for (const std::uint64_t block : {4096ull, 16384ull}) {
    SCOPED_TRACE(::testing::Message() << "block " << block);
    EngineBench bench(stores);
    BlockProcessor engine(block, 0);
    ASSERT_EQ(bench.Prepare(engine), 0);
    auto& end = Device(bench, "end");
    end.failFrom = runEnd - 512;
    DrainErrors();
    std::int64_t last = 0;
    const auto delivered = Walk(engine, false, &last);
    EXPECT_EQ(last, BlockProcessor::kFailed);
    ASSERT_EQ(delivered.size(), (runEnd - runBegin) / block - 1);
    EXPECT_EQ(delivered.back().index, (runEnd - block) / block - 1);
    EXPECT_EQ(end.offsetsRead, (std::vector<std::uint64_t>{runBegin, runEnd - block}));
    EXPECT_EQ(end.lengthsRead, (std::vector<std::uint64_t>{runEnd - runBegin, block}));
    const auto errors = DrainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Failed read cluster, position " + std::to_string(runEnd - 512));
    std::vector<std::uint8_t> buffer(block);
    std::uint64_t size = block;
    EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, false), BlockProcessor::kNoMoreBlocks);
    EXPECT_EQ(end.reads, 2) << "nothing is read after the failure";
  }
}

// An unreadable start copy counts as changed; past the first block that fails alone, the
// rest of its run is not asked for again and counts as changed too.
TEST_F(BlockWalkEndsTest, AStartCopyThatFailedIsNotAskedForAgain) {
  TwoStores stores(64 * kUnit);
  for (std::uint64_t u = 8; u < 24; ++u) stores.listed.insert(u);  // same bytes: compared away
  stores.Describe();
  EngineBench bench(stores);
  BlockProcessor engine(kUnit, 0);
  ASSERT_EQ(bench.Prepare(engine), 0);
  Device(bench, "start").failFrom = 12 * kUnit;
  std::vector<std::uint64_t> indexes;
  for (const auto& d : Walk(engine, true)) indexes.push_back(d.index);
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}));
  EXPECT_EQ(Device(bench, "start").offsetsRead, (std::vector<std::uint64_t>{8 * kUnit, 12 * kUnit}));
}

// A walk that is over, at its end or by a failure, gives its run buffers back to the stock
// that the next walk takes them from; it keeps none for itself.
TEST_F(BlockWalkEndsTest, AWalkThatIsOverHoldsNoRunBuffer) {
  const TwoStores stores = SeveralRuns();
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed" : "ended");
    BlockReader::EmptyStock();
    EngineBench bench(stores);
    BlockProcessor first(16384, 0), second(16384, 0);
    ASSERT_EQ(bench.Prepare(first), 0);
    ASSERT_EQ(bench.Prepare(second), 0);
    if (fail) {
      for (auto& device : bench.devices->opened["end"]) device->failFrom = 100 * kUnit;
    }
    std::int64_t last = 0;
    Walk(first, true, &last);
    EXPECT_EQ(last, fail ? BlockProcessor::kFailed : BlockProcessor::kNoMoreBlocks);
    const std::size_t given = BlockReader::StockSize();
    EXPECT_GT(given, 1u);
    Walk(second, true, &last);
    EXPECT_EQ(BlockReader::StockSize(), given) << "the second walk used the first one's buffers, no more";
  }
  BlockReader::EmptyStock();
}

// Devices that give no request back, not even after its cancel, from the fourth block on:
// the call that meets them answers kFailed after a few graces (the run's own wait, the block
// alone, then every request still under way at once), the next kNoMoreBlocks at once, and
// the engine goes at once; the buffers the system may still write are left behind.
TEST_F(BlockWalkEndsTest, DevicesThatNeverAnswerEndTheWalkWithinAFewGraces) {
  using Clock = std::chrono::steady_clock;
  const TwoStores stores = SeveralRuns();
  for (const bool compare : {false, true}) {
    SCOPED_TRACE(compare ? "compare" : "no compare");
    BlockReader::EmptyStock();
    const std::uint64_t leftBefore = BlockReader::BuffersLeftBehind();
    EngineBench bench(stores);
    auto engine = std::make_unique<BlockProcessor>(16384, 0);
    ASSERT_EQ(bench.Prepare(*engine), 0);
    std::vector<std::uint8_t> buffer(16384);
    std::uint64_t size = buffer.size();
    for (int k = 0; k < 3; ++k) ASSERT_GE(engine->NextChangedBlock(buffer.data(), &size, compare), 0);
    for (const char* name : {"start", "end"}) {
      Device(bench, name).grace = std::chrono::milliseconds(40);
      Device(bench, name).stalled = true;
    }
    std::int64_t result = 0;
    auto started = Clock::now();
    do {
      result = engine->NextChangedBlock(buffer.data(), &size, compare);
    } while (result >= 0);
    const long long failed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_EQ(result, BlockProcessor::kFailed);
    started = Clock::now();
    EXPECT_EQ(engine->NextChangedBlock(buffer.data(), &size, compare), BlockProcessor::kNoMoreBlocks);
    engine.reset();
    const long long freed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::printf("%s: kFailed after %lld ms, then the end and the engine gone in %lld ms (grace 40 ms)\n",
                compare ? "compare" : "no compare", failed, freed);
    EXPECT_LT(failed, 10 * 40 + 100);
    EXPECT_LT(freed, 20);
    EXPECT_GT(Device(bench, "end").givenUp, 0);
    EXPECT_GT(BlockReader::BuffersLeftBehind(), leftBefore);
    for (const char* name : {"start", "end"}) Device(bench, name).WriteLate();
    DrainErrors();
  }
  BlockReader::EmptyStock();
}

// An engine freed while both readers of a compare walk have runs under way on devices that
// never answer: every request is cancelled before any is waited for, so the engine is gone
// after one grace, not one per request.
TEST_F(BlockWalkEndsTest, AnEngineFreedMidWalkWaitsOneGraceForEveryRequestUnderWay) {
  using Clock = std::chrono::steady_clock;
  const TwoStores stores = SeveralRuns();
  EngineBench bench(stores);
  auto engine = std::make_unique<BlockProcessor>(16384, 0);
  ASSERT_EQ(bench.Prepare(*engine), 0);
  std::vector<std::uint8_t> buffer(16384);
  std::uint64_t size = buffer.size();
  ASSERT_GE(engine->NextChangedBlock(buffer.data(), &size, true), 0);
  for (const char* name : {"start", "end"}) {
    Device(bench, name).grace = std::chrono::milliseconds(100);
    Device(bench, name).stalled = true;
  }
  const int underWay = Device(bench, "start").outstanding + Device(bench, "end").outstanding;
  const auto started = Clock::now();
  engine.reset();
  const long long freed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  std::printf("engine freed with %d requests under way in %lld ms (grace 100 ms)\n", underWay, freed);
  EXPECT_GE(underWay, 2);
  EXPECT_EQ(Device(bench, "start").givenUp + Device(bench, "end").givenUp, underWay);
  EXPECT_GE(freed, 95);
  EXPECT_LT(freed, 190) << "the requests were waited for one after another";
  for (const char* name : {"start", "end"}) Device(bench, name).WriteLate();
}

}  // namespace
}  // namespace blockdelta::testing
