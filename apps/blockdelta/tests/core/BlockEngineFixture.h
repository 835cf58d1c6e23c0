#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diffarea/Generator.h"
#include "dorvexcore/blocks/BlockProcessor.h"
#include "dorvexcore/volume/VolumeProvider.h"
#include "dorvexcore/vss/api/ContextHolder.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"
#include "testkit/ImageMachine.h"
#include "testkit/MemorySource.h"

// Devices held in memory by name, so that a test can make a volume, its diff area and its
// two shadow copies without files, and can cut a device short to make its reads fail.
// Each open serves a copy of the bytes as they are at that moment.
namespace blockdelta::testing {

// A test with an error queue of its own: empty at its start, gone at its end.
class QueuedErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ntfsparsercore::ErrorQueue::Destroy();
    ntfsparsercore::ErrorQueue::Create();
  }
  void TearDown() override { ntfsparsercore::ErrorQueue::Destroy(); }
};

class MemoryDevices : public ntfsparsercore::io::SourceFactory {
 public:
  std::shared_ptr<ntfsparsercore::io::ISource> open(const std::string& path) override;
  std::map<std::string, std::shared_ptr<std::vector<std::uint8_t>>> devices;
  // Every source handed out, by name, in order, so that a test can see what was asked of it.
  std::map<std::string, std::vector<std::shared_ptr<blockdelta::testkit::MemorySource>>> opened;
  // Given to every source handed out: reads of part sectors deliver nothing.
  std::uint64_t sectorSize = 1;
};

// Two stores: the start shadow copy's (S) and the end shadow copy's (E), both on the
// tracked volume. Units are 16384 bytes.
struct TwoStores {
  static constexpr std::uint64_t kUnit = 16384;

  explicit TwoStores(std::uint64_t volumeSize);

  // Units saved by S's store: in use at the start and overwritten later.
  std::set<std::uint64_t> listed;
  // Units free at the start (set in S's bitmap) and in use at the end (clear in E's).
  std::set<std::uint64_t> allocated;
  std::uint64_t volumeSize;
  std::vector<std::uint8_t> start, end;  // the two shadow copies' bytes
  diffarea::Scenario scenario;

  // The units the engine must count as changed, and those it may compare.
  std::set<std::uint64_t> ChangedUnits() const;
  bool Comparable(std::uint64_t unit) const;
  // Writes the stores' block lists and bitmaps into the scenario.
  void Describe();

  static std::string StartId() { return "5a000001-1001-4000-8000-000000000001"; }
  static std::string EndId() { return "5a000001-1001-4001-8000-000000000002"; }
};

// Prepares engines over a TwoStores description.
class EngineBench {
 public:
  explicit EngineBench(const TwoStores& stores);

  // Prepares `engine` between the two shadow copies named by `ids`.
  int Prepare(dorvexcore::BlockProcessor& engine, const std::string& startId, const std::string& endId);
  int Prepare(dorvexcore::BlockProcessor& engine) { return Prepare(engine, TwoStores::StartId(), TwoStores::EndId()); }

  // Makes every store definition of the volume's catalog claim `bytes` as the volume size.
  void ClaimVolumeSize(std::uint64_t bytes);

  std::shared_ptr<MemoryDevices> devices = std::make_shared<MemoryDevices>();
  blockdelta::testkit::ImageMachine machine;
  diffarea::Layout layout;
};

struct Delivered {
  std::uint64_t index;
  std::vector<std::uint8_t> bytes;
};

// Every block the engine hands out until it reports the end (or fails).
std::vector<Delivered> Walk(dorvexcore::BlockProcessor& engine, bool compare, std::int64_t* last = nullptr);

// Newest first.
std::vector<ntfsparsercore::ErrorRecord> DrainErrors();

}  // namespace blockdelta::testing
