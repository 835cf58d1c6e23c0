// What the block walk asks of the shadow-copy devices: one request per run of changed blocks
// (cut at the read-ahead), each of whole sectors, on devices that refuse anything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "BlockEngineFixture.h"
#include "dorvexcore/blocks/BlockProcessor.h"
#include "dorvexcore/blocks/BlockReader.h"

namespace blockdelta::testing {
namespace {

using dorvexcore::BlockProcessor;
using dorvexcore::BlockReader;
constexpr std::uint64_t kUnit = TwoStores::kUnit;
constexpr std::uint64_t kSector = 4096;

struct Request {
  std::uint64_t offset, length;
  bool operator==(const Request& o) const { return offset == o.offset && length == o.length; }
};

std::ostream& operator<<(std::ostream& out, const Request& r) {
  return out << "{" << r.offset << ", " << r.length << "}";
}

using BlockWalkRequestsTest = QueuedErrorsTest;

// 512 units and one 4 KiB sector more. Changed, in units: a single unit, a run of three, a
// run of 300 (longer than one read-ahead at every block size), two runs one unit apart, and
// the partial unit at the volume's end. The unit between the two close runs and unit 2 are
// rewritten with the bytes they had, so a compare walk passes over them.
TwoStores Runs() {
  TwoStores stores(512 * kUnit + kSector);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> runs = {{2, 1}, {5, 3}, {20, 300}, {400, 2}, {403, 4}, {512, 1}};
  for (const auto& [first, count] : runs) {
    for (std::uint64_t u = first; u < first + count; ++u) {
      stores.listed.insert(u);
      if (u != 2 && u * kUnit < stores.volumeSize) stores.end[u * kUnit] ^= 0xff;
    }
  }
  stores.end[512 * kUnit + 100] ^= 0xff;
  stores.Describe();
  return stores;
}

// The requests a walk must make: the changed units' blocks, merged into runs of adjoining
// blocks, each run cut into pieces of at most the read-ahead, ending at the volume's end.
std::vector<Request> ExpectedRequests(const TwoStores& stores, std::uint64_t block) {
  std::vector<bool> changed((stores.volumeSize + block - 1) / block);
  for (const auto u : stores.ChangedUnits()) {
    for (std::uint64_t j = u * kUnit / block; j * block < std::min((u + 1) * kUnit, stores.volumeSize); ++j) {
      changed[j] = true;
    }
  }
  const std::uint64_t maxRun = BlockReader::kReadAheadBytes / block;
  std::vector<Request> requests;
  for (std::uint64_t j = 0; j < changed.size();) {
    if (!changed[j]) {
      ++j;
      continue;
    }
    std::uint64_t n = 0;
    while (j + n < changed.size() && changed[j + n] && n < maxRun) ++n;
    requests.push_back({j * block, std::min(n * block, stores.volumeSize - j * block)});
    j += n;
  }
  return requests;
}

// In the order of their offsets: blocks read alone after a short run may come after runs
// already requested ahead.
std::vector<Request> RequestsOf(const blockdelta::testkit::MemorySource& device) {
  std::vector<Request> requests;
  for (std::size_t i = 0; i < device.offsetsRead.size(); ++i) {
    requests.push_back({device.offsetsRead[i], device.lengthsRead[i]});
  }
  std::sort(requests.begin(), requests.end(), [](const Request& a, const Request& b) { return a.offset < b.offset; });
  return requests;
}

TEST_F(BlockWalkRequestsTest, OneWholeSectorRequestPerRunOfChangedBlocks) {
  const TwoStores stores = Runs();
  EngineBench bench(stores);
  bench.devices->sectorSize = kSector;
  for (const std::uint64_t block : {4096ull, 16384ull, 36864ull, 65536ull, 131072ull}) {
    for (const bool compare : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "block " << block << " compare " << compare);
      BlockProcessor engine(block, 0);
      ASSERT_EQ(bench.Prepare(engine), 0);
      auto& end = *bench.devices->opened["end"].back();
      auto& start = *bench.devices->opened["start"].back();
      ASSERT_EQ(end.reads + start.reads, 0);  // preparing reads only the diff area
      std::int64_t last = 0;
      const auto delivered = Walk(engine, compare, &last);
      EXPECT_EQ(last, BlockProcessor::kNoMoreBlocks);
      const auto expected = ExpectedRequests(stores, block);
      EXPECT_EQ(RequestsOf(end), expected);
      // Every changed block may be compared except the one holding the partial unit, which
      // did not wholly exist at the start: the start copy is read for the others only.
      auto comparable = expected;
      comparable.pop_back();
      EXPECT_EQ(RequestsOf(start), compare ? comparable : std::vector<Request>{});
      EXPECT_EQ(end.misaligned + start.misaligned + bench.devices->opened["volume"].back()->misaligned, 0);
      // And the walk hands out what it must: with compare, not the blocks that came back
      // with the bytes they had.
      std::vector<std::uint64_t> handed, changed;
      for (const auto& d : delivered) handed.push_back(d.index);
      for (const auto& r : expected) {
        for (std::uint64_t j = r.offset / block; j * block < r.offset + r.length; ++j) {
          const bool same = (j + 1) * block <= 512 * kUnit &&
                            std::memcmp(&stores.start[j * block], &stores.end[j * block], block) == 0;
          if (!(compare && same)) changed.push_back(j);
        }
      }
      EXPECT_EQ(handed, changed);
    }
  }
}

}  // namespace
}  // namespace blockdelta::testing
