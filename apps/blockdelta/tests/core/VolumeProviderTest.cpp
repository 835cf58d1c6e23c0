/*
 * Opens volumes, finds the volume that stores another one's diff area, and opens snapshot devices,
 * all against images kept in memory. A factory stands in for the system's devices and logs each
 * path it is asked for, so the tests can check which paths were tried and in what order. The
 * fixture offers a volume with its diff area elsewhere, the matching storage volume, a volume that
 * stores its own, and one with no valid header. Messages are drained and compared as in the
 * sequence tests.
 */
#include <gtest/gtest.h>

#include <map>

#include "DiffAreaTestSupport.h"
#include "dorvexcore/volume/VolumeProvider.h"
#include "dorvexcore/vss/SnapshotSequence.h"
#include "dorvexcore/vss/records/Catalog.h"
#include "ntfsparsercore/io/CacheProxy.h"
#include "testkit/ImageMachine.h"

namespace {

using namespace blockdelta::test;
using blockdelta::testkit::ImageMachine;
using dorvexcore::VolumeProvider;
using Strings = std::vector<std::string>;

// Opens images in memory by name and records every path asked for.
class MapSourceFactory : public ntfsparsercore::io::SourceFactory {
 public:
  std::shared_ptr<ntfsparsercore::io::ISource> open(const std::string& path) override {
    // Logged before the lookup, so failed attempts count too; the fallback test relies on that.
    opened.push_back(path);
    auto found = images.find(path);
    if (found == images.end()) {
      // Sends the message that the tests expect as "1:Open file(...) failed - 2.", with 2 as a
      // fixed error number.
      ntfsparsercore::ReportError(ntfsparsercore::kErrorIo, "Open file(%s) failed - %d.", path.c_str(), 2);
      return nullptr;
    }
    return ImageSource(found->second);
  }
  std::map<std::string, std::vector<std::uint8_t>> images;
  Strings opened;
};

class VolumeProviderTest : public ::testing::Test {
 protected:
  VolumeProviderTest() {
    machine_.sources = factory_;
    auto scenario = diffarea::FourStores(4, 0, kSmallVolume);
    // A storage GUID of its own puts the diff area on a second volume, so this scenario yields
    // both the tracked and the storage image. Without it, as in same_, the volume holds its own
    // diff area.
    scenario.storageGuid = diffarea::GuidFromText("77777777-7777-4777-8777-777777777777");
    elsewhere_ = diffarea::Build(scenario);
    same_ = diffarea::Build(diffarea::FourStores(4, 0, kSmallVolume));
    auto noHeader = same_.volume;
    // Blanks the 512 bytes at 0x1E00, where the volume's header lies, in a copy; same_ itself
    // stays valid.
    std::fill(noHeader.begin() + 0x1E00, noHeader.begin() + 0x2000, 0);
    factory_->images = {{"\\\\?\\Volume{tracked}", elsewhere_.volume},
                        {"\\\\?\\Volume{storage}", elsewhere_.storage},
                        {"\\\\?\\Volume{same}", same_.volume},
                        {"\\\\?\\Volume{plain}", noHeader}};
  }

  FreshErrorQueue queue_;
  std::shared_ptr<MapSourceFactory> factory_ = std::make_shared<MapSourceFactory>();
  ImageMachine machine_;
  diffarea::Images elsewhere_;
  diffarea::Images same_;
};

TEST_F(VolumeProviderTest, OpenVolumeDropsOneTrailingBackslashAndCachesTheDevice) {
  VolumeProvider provider(machine_.MakeAccess());
  struct Case {
    std::string path;
    std::string opened;
    bool found;
    Strings messages;
  };
  // Two trailing backslashes lose only one, so the remaining path names no image and the open
  // fails. The plain volume does open, but is refused for its missing header.
  const Case cases[] = {
      {"\\\\?\\Volume{same}\\", "\\\\?\\Volume{same}", true, {}},
      {"\\\\?\\Volume{same}", "\\\\?\\Volume{same}", true, {}},
      {"\\\\?\\Volume{same}\\\\", "\\\\?\\Volume{same}\\", false,
       {"1:Open file(\\\\?\\Volume{same}\\) failed - 2.", "1:Failed to read vss volume header",
        "12:Invalid storage with empty guid"}},
      {"\\\\?\\Volume{plain}", "\\\\?\\Volume{plain}", false,
       {"12:Invalid vss volume guid", "12:Invalid storage with empty guid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    factory_->opened.clear();
    auto volume = provider.OpenVolume(c.path);
    EXPECT_EQ(factory_->opened, Strings{c.opened});
    EXPECT_EQ(volume != nullptr, c.found);
    EXPECT_EQ(DrainMessages(), c.messages);
    if (volume) {
      // The source must be wrapped in a cache with units of 16 KiB, not handed over as the factory
      // returned it.
      auto* cache = dynamic_cast<ntfsparsercore::io::CacheProxy*>(volume->Source().get());
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(cache->UnitSize(), 16384u);
    }
  }
}

TEST_F(VolumeProviderTest, DiffAreaOnTheVolumeItselfNeedsNoEnumeration) {
  VolumeProvider provider(machine_.MakeAccess());
  auto volume = provider.OpenVolume("\\\\?\\Volume{same}");
  ASSERT_TRUE(volume);
  EXPECT_EQ(provider.FindStorage(volume), volume);
  // The volume's own GUID equals its storage GUID, so the same object is returned without listing
  // any volumes.
  EXPECT_EQ(machine_.volumes->listings, 0);
}

TEST_F(VolumeProviderTest, FindsTheStorageVolumeAmongTheEnumeratedOnes) {
  struct Case {
    const char* name;
    Strings listed;
    bool enumerationWorks;
    bool found;
    Strings messages;
  };
  // In the first case the search has to go on past a volume that can't be opened, one without a
  // header and one whose valid header has another GUID. The last of these leaves no message, as it
  // merely isn't the one wanted. If the enumeration can't start, the result is null, again without
  // a message.
  const Case cases[] = {
      {"storage after volumes that do not qualify",
       {"\\\\?\\Volume{gone}\\", "\\\\?\\Volume{plain}\\", "\\\\?\\Volume{same}\\", "\\\\?\\Volume{storage}\\"},
       true,
       true,
       {"1:Open file(\\\\?\\Volume{gone}) failed - 2.", "1:Failed to read vss volume header",
        "12:Invalid storage with empty guid", "12:Invalid vss volume guid", "12:Invalid storage with empty guid"}},
      {"storage not listed", {"\\\\?\\Volume{same}\\"}, true, false, {}},
      {"enumeration cannot start", {"\\\\?\\Volume{storage}\\"}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Listed names end in a backslash while the images are stored without one, so a match also
    // depends on the backslash being dropped.
    machine_.volumes->names = c.listed;
    machine_.volumes->enumerationWorks = c.enumerationWorks;
    VolumeProvider provider(machine_.MakeAccess());
    auto volume = provider.OpenVolume("\\\\?\\Volume{tracked}");
    ASSERT_TRUE(volume);
    auto storage = provider.FindStorage(volume);
    ASSERT_EQ(storage != nullptr, c.found);
    if (storage) {
      EXPECT_EQ(storage->VolumeGuid(), volume->StorageGuid());
    }
    EXPECT_EQ(DrainMessages(), c.messages);
  }
}

TEST_F(VolumeProviderTest, StorageWithoutAValidHeaderIsNeverMatched) {
  // Inverting the first header byte is enough to make the header invalid. It is done before the
  // provider opens anything.
  factory_->images["\\\\?\\Volume{storage}"][0x1E00] ^= 0xff;
  machine_.volumes->names = {"\\\\?\\Volume{storage}\\"};
  VolumeProvider provider(machine_.MakeAccess());
  auto volume = provider.OpenVolume("\\\\?\\Volume{tracked}");
  ASSERT_TRUE(volume);
  EXPECT_FALSE(provider.FindStorage(volume));
  EXPECT_EQ(DrainMessages(), (Strings{"12:Invalid vss volume guid", "12:Invalid storage with empty guid"}));
  // A null volume is allowed and gives null with a message of its own.
  EXPECT_FALSE(provider.FindStorage(nullptr));
  EXPECT_EQ(DrainMessages(), Strings{"12:Unable to find storage by empty guid"});
}

TEST_F(VolumeProviderTest, SnapshotSourceFallsBackFromTheDevicePathToTheStoreAndCsvForms) {
  VolumeProvider provider(machine_.MakeAccess());
  auto storage = provider.OpenVolume("\\\\?\\Volume{same}");
  ASSERT_TRUE(storage);
  dorvexcore::vss::records::Catalog catalog(*storage->OpenRecord(storage->CatalogOffset()));
  auto list = dorvexcore::vss::BuildSnapshotList(catalog, catalog, storage->SourceSize());
  ASSERT_EQ(list.size(), 4u);
  // A copy, so setting the device path leaves the list alone. Index 1 has to agree with the
  // snapshot id used in csvForm, since the store form is built from the store GUID but the CSV
  // form from the snapshot id.
  auto snapshot = list[1];
  const std::string device = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7";
  const std::string storeForm =
      "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy{" + dorvexcore::GuidToString(snapshot.StoreGuid()) + "}";
  const std::string csvForm = "\\\\?\\GLOBALROOT\\Device\\CSV{" + diffarea::FourStoresSnapshotId(1) + "}";
  snapshot.SetDevicePath(device);

  struct Case {
    const char* name;
    Strings available;
    Strings opened;
  };
  const Case cases[] = {
      {"device path", {device, storeForm, csvForm}, {device}},
      {"store form", {storeForm, csvForm}, {device, storeForm}},
      {"CSV form", {csvForm}, {device, storeForm, csvForm}},
      {"none", {}, {device, storeForm, csvForm}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The factory is shared by all cases, so the three paths are removed before the available ones
    // are put back.
    for (const auto& path : {device, storeForm, csvForm}) factory_->images.erase(path);
    for (const auto& path : c.available) factory_->images[path] = std::vector<std::uint8_t>(32768, 0x5a);
    factory_->opened.clear();
    DrainMessages();
    auto source = provider.OpenSnapshotSource(snapshot, *storage);
    EXPECT_EQ(factory_->opened, c.opened);
    EXPECT_EQ(source != nullptr, !c.available.empty());
    Strings expected;
    // Each path that was tried and failed leaves one message. If a source was found, the last path
    // tried succeeded and is left out: the store form tries two paths and expects one message,
    // while "none" expects all three.
    for (std::size_t i = 0; i + (c.available.empty() ? 0 : 1) < c.opened.size(); ++i) {
      expected.push_back("1:Open file(" + c.opened[i] + ") failed - 2.");
    }
    EXPECT_EQ(DrainMessages(), expected);
  }
}

TEST_F(VolumeProviderTest, MachineReplacementReachesNewHandlesAndCanBeUndone) {
  {
    blockdelta::testkit::ScopedMachine scoped(machine_);
    EXPECT_EQ(dorvexcore::CurrentSystemAccess().sources, machine_.sources);
    EXPECT_EQ(dorvexcore::CurrentSystemAccess().snapshots, machine_.snapshots);
  }
  // Leaving the scope has put the former access back, so the replacement must no longer be
  // visible.
  EXPECT_NE(dorvexcore::CurrentSystemAccess().sources, machine_.sources);
}

}  // namespace
