// Generated diff-area images read by two independent readers: libvshadow's vshadowinfo and
// ours must find the same stores, in the same order, with the same block lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diffarea/Generator.h"
#include "dorvexcore/vss/SnapshotSequence.h"
#include "dorvexcore/vss/VssVolume.h"
#include "dorvexcore/vss/records/Catalog.h"
#include "dorvexcore/vss/records/HeaderRecord.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "ntfsparsercore/io/SourceFactory.h"

namespace {

// One block descriptor cut down to the fields that both readers report. The defaulted equality
// compares all three, so a difference in the flags alone fails a store.
struct Entry {
  std::uint64_t original = 0;
  std::uint64_t relative = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The identifiers stay as text, so both sides must print a GUID in the same form, letter case
// included. Equality takes in the block vector, where a different order counts as a difference.
struct StoreView {
  std::string identifier;
  std::string setId;
  std::string copyId;
  std::uint64_t volumeSize = 0;
  std::vector<Entry> blocks;
  friend bool operator==(const StoreView&, const StoreView&) = default;
};

// GoogleTest prints a failed comparison through this. Only the number of blocks is shown, because
// a list can hold hundreds of entries.
std::ostream& operator<<(std::ostream& out, const StoreView& s) {
  return out << "{" << s.identifier << " set " << s.setId << " copy " << s.copyId << " size " << s.volumeSize << ", "
             << s.blocks.size() << " blocks}";
}

// Gives back whatever the command wrote to standard output. The exit status is dropped, and a pipe
// that can't be opened gives the same empty string as a silent command.
std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// Works line by line: a store line opens a store, a block line opens a block in the newest store,
// and a "name : value" line goes to whichever was opened last. Field lines ahead of the first
// store are skipped.
std::vector<StoreView> ParseVshadowinfo(const std::string& text) {
  std::vector<StoreView> stores;
  std::istringstream lines(text);
  std::string line;
  // The name may hold only letters and spaces and is matched lazily, so padding before the colon
  // falls away: "  Flags   : 0x2" gives "Flags" and "0x2".
  const std::regex field(R"(^\s*([A-Za-z ]+?)\s*:\s*(.*)$)");
  bool inBlock = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Store: ", 0) == 0) {
      stores.emplace_back();
      // Without this reset, the identifier and size of the next store would be taken for fields of
      // the previous store's last block and lost.
      inBlock = false;
      continue;
    }
    if (line.rfind("Block: ", 0) == 0) {
      stores.back().blocks.emplace_back();
      inBlock = true;
      continue;
    }
    std::smatch m;
    if (stores.empty() || !std::regex_match(line, m, field)) continue;
    const std::string name = m[1];
    const std::string value = m[2];
    auto& store = stores.back();
    if (inBlock) {
      auto& block = store.blocks.back();
      // Base 16 accepts the 0x prefix, so "0x4000" becomes 16384.
      if (name == "Original offset") block.original = std::stoull(value, nullptr, 16);
      if (name == "Relative offset") block.relative = std::stoull(value, nullptr, 16);
      if (name == "Flags") block.flags = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
    } else {
      if (name == "Identifier") store.identifier = value;
      if (name == "Shadow copy set ID") store.setId = value;
      if (name == "Shadow copy ID") store.copyId = value;
      if (name == "Volume size") {
        // The exact byte count stands in parentheses after a rounded size: "8.0 MiB (8388608
        // bytes)" gives 8388608. With no parenthesis, npos + 1 wraps to 0 and the number is read
        // from the start of the value.
        const auto open = value.find('(');
        store.volumeSize = std::stoull(value.substr(open + 1));
      }
    }
  }
  return stores;
}

// The tracked volume's definitions with the storage volume's declarations and stores (the
// same volume when `storagePath` is empty).
std::vector<StoreView> ReadOurs(const std::string& path, const std::string& storagePath = "") {
  ntfsparsercore::io::SourceFactory factory;
  auto volume = std::make_shared<dorvexcore::vss::VssVolume>(factory.wrap(factory.open(path), 16384));
  auto storage = storagePath.empty()
                     ? volume
                     : std::make_shared<dorvexcore::vss::VssVolume>(factory.wrap(factory.open(storagePath), 16384));
  dorvexcore::vss::records::Catalog catalog(*volume->OpenRecord(volume->CatalogOffset()));
  dorvexcore::vss::records::Catalog storageCatalog(*storage->OpenRecord(storage->CatalogOffset()));
  std::vector<StoreView> stores;
  for (const auto& snapshot : dorvexcore::vss::BuildSnapshotList(catalog, storageCatalog, volume->SourceSize())) {
    StoreView view;
    view.identifier = dorvexcore::GuidToString(snapshot.StoreGuid());
    // Store headers and block lists are read from the storage volume, since the offsets point
    // there. Only the definitions and the source size come from the tracked volume.
    const auto header = dorvexcore::vss::records::HeaderRecord::Read(*storage->OpenRecord(snapshot.StoreHeaderOffset()));
    view.setId = dorvexcore::GuidToString(header.shadowCopySetGuid);
    view.copyId = dorvexcore::GuidToString(header.shadowCopyGuid);
    view.volumeSize = snapshot.VolumeSize();
    auto list = storage->OpenRecord(snapshot.BlockListOffset());
    EXPECT_TRUE(dorvexcore::vss::ReadBlockList(*list, [&](const dorvexcore::vss::IndexRecord& e) {
      // A descriptor is dropped only when all three fields are zero. One with volume offset 0 and
      // relative offset 16384 is kept, as it describes the first block of the volume.
      if (e.volumeOffset != 0 || e.relativeOffset != 0 || e.flags != 0) {
        view.blocks.push_back({e.volumeOffset, e.relativeOffset, e.flags});
      }
    }));
    stores.push_back(view);
  }
  return stores;
}

TEST(VshadowinfoAgreement, BothReadersFindTheSameStoresAndBlockLists) {
  struct Case {
    const char* name;
    diffarea::Scenario scenario;
    // Expected chain lengths in the generated layout. They prove that the readers really have to
    // follow a catalog or block list from one block to the next.
    std::size_t catalogBlocks;
    std::size_t blockListBlocks;
  };
  auto three = diffarea::FourStores(1100, 300);
  three.stores.resize(3);
  for (auto& store : three.stores) store.previousBitmap = store.currentBitmap;
  // Swapping key and time of the first and last store makes the catalog order differ from the
  // snapshot order, so a reader that merely keeps catalog order is caught.
  std::swap(three.stores[0].sequenceKey, three.stores[2].sequenceKey);
  std::swap(three.stores[0].creationTime, three.stores[2].creationTime);
  const Case cases[] = {
      {"four stores, lists over two blocks", diffarea::FourStores(600, 200), 2, 2},
      {"three stores out of catalog order, lists over three blocks", three, 3, 3},
      {"one store, one entry", diffarea::FourStores(1, 0), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scenario = c.scenario;
    // The case is picked by the start of its name, so renaming it would leave all four stores in
    // place.
    if (std::string(c.name).rfind("one store", 0) == 0) scenario.stores.resize(1);
    const auto images = diffarea::Build(scenario);
    EXPECT_EQ(images.layout.catalog.size(), c.catalogBlocks);
    EXPECT_EQ(images.layout.stores[0].blockList.size(), c.blockListBlocks);
    const std::string path = ::testing::TempDir() + "vshadowinfo-agreement-" + std::to_string(getpid()) + ".img";
    ASSERT_TRUE(diffarea::WriteFile(path, images.volume));

    // Error output is merged in, so the tool's own complaint appears in the message when the store
    // count is wrong.
    const std::string output = RunCommand("vshadowinfo -a '" + path + "' 2>&1");
    const auto theirs = ParseVshadowinfo(output);
    const auto ours = ReadOurs(path);
    // Removed ahead of the assertions below, which leave the test on failure and would leave the
    // image behind.
    std::remove(path.c_str());
    ASSERT_EQ(theirs.size(), scenario.stores.size()) << output.substr(0, 2000);
    EXPECT_EQ(ours, theirs);
    std::size_t entries = 0;
    for (const auto& store : ours) entries += store.blocks.size();
    // Two readers that both found nothing would also agree, so at least one entry is required.
    EXPECT_GT(entries, 0u);
  }
}

TEST(VshadowinfoAgreement, DiffAreaOnAnotherVolumeIsFoundThroughBothCatalogs) {
  auto scenario = diffarea::FourStores(900, 140);
  // A storage GUID of its own makes the generator write the stores to a second image.
  scenario.storageGuid = diffarea::GuidFromText("77777777-7777-4777-8777-777777777777");
  const auto images = diffarea::Build(scenario);
  ASSERT_FALSE(images.storage.empty());
  const std::string base = ::testing::TempDir() + "vshadowinfo-elsewhere-" + std::to_string(getpid());
  ASSERT_TRUE(diffarea::WriteFile(base + "-volume.img", images.volume));
  ASSERT_TRUE(diffarea::WriteFile(base + "-storage.img", images.storage));
  // libvshadow reads the stores where they are: on the storage volume.
  const std::string output = RunCommand("vshadowinfo -a '" + base + "-storage.img' 2>&1");
  const auto theirs = ParseVshadowinfo(output);
  const auto ours = ReadOurs(base + "-volume.img", base + "-storage.img");
  std::remove((base + "-volume.img").c_str());
  std::remove((base + "-storage.img").c_str());
  ASSERT_EQ(theirs.size(), 4u) << output.substr(0, 2000);
  EXPECT_EQ(ours, theirs);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The shell prints the tool's path when it is found and nothing otherwise. A missing tool fails
  // the run instead of passing with nothing compared.
  if (RunCommand("command -v vshadowinfo").empty()) {
    std::fprintf(stderr, "vshadowinfo is not installed (Debian package libvshadow-utils)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
