// A shadow copy, or the volume that holds the diff area, on a disk that stops answering and
// keeps the requests it has (a USB or iSCSI disk that stalls): the block walk and Init over
// the real SystemFile, time-outs scaled down. The disk is given up once, at the first request
// it keeps past its bound, and asked nothing more.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BlockEngineFixture.h"
#include "SimulatedDisk.h"
#include "dorvexcore/blocks/BlockProcessor.h"

namespace blockdelta::testing {
namespace {

using dorvexcore::BlockProcessor;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kUnit = TwoStores::kUnit;
// Time-outs of 5 ms doubling to 40 ms, a grace of 20 ms: a read's bound is 75 ms; a request
// of the walk is waited for 40 ms, and 20 ms more once cancelled.
constexpr std::uint32_t kFirstMs = 5, kLargestMs = 40, kGraceMs = 20;

long long MillisecondsSince(Clock::time_point begun) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
}

// The bench's devices, those named in `onDisk` behind the real SystemFile, opened as every
// device is (extended reads asked for).
class DiskDevices : public MemoryDevices {
 public:
  DiskDevices(const MemoryDevices& memory, std::set<std::string> names) : onDisk(std::move(names)) {
    devices = memory.devices;
  }

  std::shared_ptr<ntfsparsercore::io::ISource> open(const std::string& path) override {
    if (onDisk.count(path) == 0) {
      return MemoryDevices::open(path);
    }
    auto disk = std::make_shared<SimulatedDisk>(*devices.at(path), kFirstMs, kLargestMs, kGraceMs);
    if (stallFrom != SimulatedDisk::kNever) {
      disk->stallFrom = stallFrom;
      disk->keepCancelsFrom = 1;
    }
    disk->AllowExtendedReads();
    disks[path] = disk;
    return disk;
  }

  std::set<std::string> onDisk;
  // The first request of each disk opened that is never answered, and kept after its cancel.
  std::uint64_t stallFrom = SimulatedDisk::kNever;
  // The last disk opened under each name.
  std::map<std::string, std::shared_ptr<SimulatedDisk>> disks;
};

// Puts the devices named in `onDisk` of `bench` on simulated disks.
std::shared_ptr<DiskDevices> OnDisks(EngineBench& bench, std::set<std::string> onDisk) {
  auto disks = std::make_shared<DiskDevices>(*bench.devices, std::move(onDisk));
  bench.machine.sources = disks;
  return disks;
}

// Stops `disk` answering from its next request on; it keeps the requests it has then.
void Stall(SimulatedDisk& disk) {
  disk.stallFrom = disk.Asked() + 1;
  disk.keepCancelsFrom = disk.Cancels() + 1;
}

using StalledDiskTest = QueuedErrorsTest;

// 40 changed blocks, none next to another, each its own run. The start copy stalling under a
// compare walk: its first request is given up, every later read of it refused without a
// request, and each block counts as changed, as a block it cannot read does, so all 40 come
// from the end copy. The end copy stalling: its first request is given up and the walk ends
// there, kFailed, then kNoMoreBlocks.
TEST_F(StalledDiskTest, ACopyWhoseDiskKeepsARequestIsAskedOnceAndTheWalkGoesOnAsForAnUnreadableBlock) {
  constexpr std::uint64_t kBlocks = 40;
  TwoStores stores(2 * kBlocks * kUnit + 8 * kUnit);
  for (std::uint64_t k = 0; k < kBlocks; ++k) {
    stores.listed.insert(2 * k + 1);
    stores.end[(2 * k + 1) * kUnit + 7] ^= 0xff;
  }
  stores.Describe();
  struct Case {
    const char* stalls;
    std::int64_t last;
    std::uint64_t delivered;
  };
  const Case cases[] = {{"start", BlockProcessor::kNoMoreBlocks, kBlocks}, {"end", BlockProcessor::kFailed, 0}};
  std::printf("%-6s %9s %9s %10s %10s %s\n", "stalls", "requests", "given up", "delivered", "end", "time");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stalls) + " copy stalls");
    EngineBench bench(stores);
    const auto disks = OnDisks(bench, {"start", "end"});
    BlockProcessor engine(kUnit, 0);
    ASSERT_EQ(bench.Prepare(engine), 0);
    SimulatedDisk& stalled = *disks->disks.at(c.stalls);
    Stall(stalled);
    const std::uint64_t askedBefore = stalled.Asked();
    DrainErrors();
    std::int64_t last = 0;
    const auto begun = Clock::now();
    const auto delivered = Walk(engine, true, &last);
    const long long waited = MillisecondsSince(begun);
    const std::uint64_t asked = stalled.Asked() - askedBefore;
    std::printf("%-6s %9llu %9llu %10zu %10s %lld ms\n", c.stalls, static_cast<unsigned long long>(asked),
                static_cast<unsigned long long>(stalled.GivenUp()), delivered.size(),
                last == BlockProcessor::kNoMoreBlocks ? "no more" : "failed", waited);
    EXPECT_EQ(asked, 1u) << "the disk was asked again after it kept a request";
    EXPECT_EQ(stalled.GivenUp(), 1u);
    EXPECT_EQ(last, c.last);
    ASSERT_EQ(delivered.size(), c.delivered);
    for (std::uint64_t k = 0; k < delivered.size(); ++k) {
      const std::uint64_t unit = 2 * k + 1;
      EXPECT_EQ(delivered[k].index, unit);
      EXPECT_TRUE(std::equal(delivered[k].bytes.begin(), delivered[k].bytes.end(), stores.end.begin() + unit * kUnit))
          << "block " << unit << " is not the end copy's";
    }
    // The request given up (40 ms and the grace), and no bound after it.
    EXPECT_LT(waited, kLargestMs + kGraceMs + 200);
    // Each block the start copy could not give is said so, as any unreadable block.
    const auto errors = DrainErrors();
    EXPECT_EQ(errors.size(), c.delivered != 0 ? c.delivered : 1u);
    for (const auto& error : errors) EXPECT_EQ(error.text.rfind("Failed read cluster, position ", 0), 0u) << error.text;
    std::vector<std::uint8_t> buffer(kUnit);
    std::uint64_t size = buffer.size();
    EXPECT_EQ(engine.NextChangedBlock(buffer.data(), &size, true), BlockProcessor::kNoMoreBlocks);
    EXPECT_EQ(stalled.Asked() - askedBefore, 1u);
  }
}

// The volume whose diff area Init reads stops answering part way (each request of Init is
// tried as a stall point in turn): Init fails at the first request it keeps, given up at its
// bound, with the read that failed said in the queue, and asks nothing more of it. Stalled
// from the start, the volume answers as one whose diff area cannot be read.
TEST_F(StalledDiskTest, InitOverADiffAreaThatStopsAnsweringEndsAtTheFirstRequestKept) {
  TwoStores stores(64 * kUnit);
  for (std::uint64_t u = 8; u < 24; u += 3) stores.listed.insert(u);
  stores.Describe();
  std::uint64_t requests = 0;
  {
    EngineBench bench(stores);
    const auto disks = OnDisks(bench, {"volume"});
    BlockProcessor engine(kUnit, 0);
    ASSERT_EQ(bench.Prepare(engine), 0);
    requests = disks->disks.at("volume")->Asked();
  }
  std::printf("Init asks %llu requests of the volume\n", static_cast<unsigned long long>(requests));
  ASSERT_GT(requests, 2u);
  for (std::uint64_t stallAt = 1; stallAt <= requests; ++stallAt) {
    SCOPED_TRACE(::testing::Message() << "stalls at request " << stallAt);
    EngineBench bench(stores);
    const auto disks = OnDisks(bench, {"volume"});
    disks->stallFrom = stallAt;
    BlockProcessor engine(kUnit, 0);
    DrainErrors();
    const auto begun = Clock::now();
    const int prepared = bench.Prepare(engine);
    const long long waited = MillisecondsSince(begun);
    SimulatedDisk& volume = *disks->disks.at("volume");
    std::printf("stalls at request %llu: %llu requests, %llu given up, Init %s after %lld ms\n",
                static_cast<unsigned long long>(stallAt), static_cast<unsigned long long>(volume.Asked()),
                static_cast<unsigned long long>(volume.GivenUp()), prepared == 0 ? "done" : "failed", waited);
    EXPECT_NE(prepared, 0);
    EXPECT_EQ(volume.Asked(), stallAt) << "the disk was asked again after it kept a request";
    EXPECT_EQ(volume.GivenUp(), 1u);
    // A read's bound, or a control request's wait and grace, once.
    EXPECT_LT(waited, 75 + 200);
    // Newest first: the read that failed is the oldest message.
    const auto errors = DrainErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().text.rfind("Failed read cluster, position ", 0), 0u) << errors.back().text;
    if (stallAt <= 2) {
      // The extended reads asked for, or the first read: the diff-area header's unit.
      ASSERT_GE(errors.size(), 3u);
      const auto oldest = errors.rbegin();
      EXPECT_EQ(oldest[0].text, "Failed read cluster, position 7680");
      EXPECT_EQ(oldest[1].text, "Failed to read vss volume header");
      EXPECT_EQ(oldest[2].text, "Invalid storage with empty guid");
    }
  }
}

}  // namespace
}  // namespace blockdelta::testing
