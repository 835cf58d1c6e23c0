// The volume provider and the sequence under Wine, on volumes and shadow copies whose
// devices are image files opened through SystemFile; and the machine's own access, whose
// shadow-copy service Wine does not implement.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diffarea/Generator.h"
#include "dorvexcore/volume/VolumeProvider.h"
#include "dorvexcore/vss/SnapshotSequence.h"
#include "dorvexcore/vss/records/Catalog.h"
#include "dorvexcore/win32/VssSnapshotService.h"
#include "dorvexcore/win32/Win32VolumeEnumerator.h"
#include "ntfsparsercore/errors/ErrorQueue.h"
#include "testkit/ImageMachine.h"

namespace {

using blockdelta::testkit::ImageMachine;
using blockdelta::testkit::MakeSnapshotInfo;
using ntfsparsercore::ErrorQueue;

// GetTempPathA ends the folder with a backslash, so the name is appended as it is; the process id
// keeps two test processes running at once off each other's files.
std::string TempPath(const std::string& name) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  return std::string(folder) + "blockdelta-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// Writes the images afresh before each test, so that no test sees what another left in its files.
// The machine lists only the unrelated volume and the storage; the tracked one is reached by the
// path a test passes.
class ImageVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorQueue::Destroy();
    ErrorQueue::Create();
    auto scenario = diffarea::FourStores(700, 150, 1024 * 1024);
    // Set before Build, which makes both images from this scenario: the first test expects the
    // tracked volume's StorageGuid to equal the storage volume's VolumeGuid.
    scenario.storageGuid = diffarea::GuidFromText("77777777-7777-4777-8777-777777777777");
    images_ = diffarea::Build(scenario);
    ASSERT_TRUE(diffarea::WriteFile(tracked_, images_.volume));
    ASSERT_TRUE(diffarea::WriteFile(storage_, images_.storage));
    ASSERT_TRUE(diffarea::WriteFile(unrelated_, diffarea::Build(diffarea::FourStores(1, 0, 1024 * 1024)).volume));
    for (std::size_t i = 0; i < 4; ++i) {
      // Copy i is four blocks of 16384 bytes, all holding 0x10 + i, so one byte of a read tells
      // which copy it came from: 0x11 is copy 1, 0x13 is copy 3.
      std::vector<std::uint8_t> copy(4 * 16384, static_cast<std::uint8_t>(0x10 + i));
      ASSERT_TRUE(diffarea::WriteFile(CopyPath(i), copy));
      machine_.snapshots->snapshots.push_back(
          MakeSnapshotInfo(diffarea::FourStoresSnapshotId(i), diffarea::FourStoresSetId(i), CopyPath(i)));
    }
    // The names end in a backslash, as Windows volume names do, though the files are written
    // without one. The unrelated volume stands first, so a search that took the first name
    // unchecked would find the wrong volume.
    machine_.volumes->names = {unrelated_ + "\\", storage_ + "\\"};
  }
  void TearDown() override {
    // googletest runs this even when an assertion in SetUp failed, so some files may not exist;
    // DeleteFileA then just returns false.
    for (const auto& path : {tracked_, storage_, unrelated_}) DeleteFileA(path.c_str());
    for (std::size_t i = 0; i < 4; ++i) DeleteFileA(CopyPath(i).c_str());
    ErrorQueue::Destroy();
  }
  static std::string CopyPath(std::size_t i) { return TempPath("copy" + std::to_string(i) + ".img"); }

  diffarea::Images images_;
  ImageMachine machine_;
  std::string tracked_ = TempPath("tracked.img");
  std::string storage_ = TempPath("storage.img");
  std::string unrelated_ = TempPath("unrelated.img");
};

TEST_F(ImageVolumeTest, FindsStorageAndShadowCopiesOnImageFiles) {
  dorvexcore::VolumeProvider provider(machine_.MakeAccess());
  auto volume = provider.OpenVolume(tracked_ + "\\");
  ASSERT_TRUE(volume);
  auto storage = provider.FindStorage(volume);
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->VolumeGuid(), volume->StorageGuid());
  EXPECT_EQ(storage->SourceSize(), images_.storage.size());

  dorvexcore::vss::records::Catalog volumeCatalog(*volume->OpenRecord(volume->CatalogOffset()));
  dorvexcore::vss::records::Catalog storageCatalog(*storage->OpenRecord(storage->CatalogOffset()));
  auto list = dorvexcore::vss::BuildSnapshotList(volumeCatalog, storageCatalog, volume->SourceSize());
  ASSERT_EQ(list.size(), 4u);
  {
    // The braces end the context before the apartments entered and left are compared below.
    dorvexcore::vss::api::ContextHolder context(machine_.snapshots);
    // Cuts the list in place to the run between the two ids, both ends kept: of copies 0 to 3,
    // asking for 1 and 3 leaves three entries, with 1 in front and 3 at the back.
    ASSERT_TRUE(dorvexcore::vss::BuildSequence(
        {diffarea::FourStoresSnapshotId(1), diffarea::FourStoresSnapshotId(3)}, context, *storage, list));
  }
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(machine_.snapshots->apartmentsEntered, machine_.snapshots->apartmentsLeft);

  auto start = provider.OpenSnapshotSource(list.front(), *storage);
  auto end = provider.OpenSnapshotSource(list.back(), *storage);
  ASSERT_TRUE(start);
  ASSERT_TRUE(end);
  std::vector<std::uint8_t> block(4096);
  // Starts 100 bytes into the second block, off any sector boundary, and must still come back
  // whole.
  ASSERT_EQ(start->read(block.data(), block.size(), 16384 + 100), block.size());
  EXPECT_EQ(block[0], 0x11);
  ASSERT_EQ(end->read(block.data(), block.size(), 3 * 16384), block.size());
  EXPECT_EQ(block.back(), 0x13);

  // The block list of a store spans two blocks of the storage image.
  struct Bits {
    // One bit for each of 64 units, lowest bit first: unit 10 is bit 2 of byte 1. Units past 63
    // test as clear and are ignored when set, so a list that reaches beyond them cannot write
    // outside the vector.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(8, 0);
    std::uint64_t BitCount() const { return 64; }
    bool Test(std::uint64_t u) const { return u < 64 && ((bytes[u / 8] >> (u % 8)) & 1); }
    void Set(std::uint64_t u) {
      if (u < 64) bytes[u / 8] |= static_cast<std::uint8_t>(1u << (u % 8));
    }
  } bits;
  auto record = storage->OpenRecord(list.front().BlockListOffset());
  EXPECT_EQ(record->Blocks().size(), 2u);
  EXPECT_TRUE(dorvexcore::vss::MarkBlockList(*record, bits, dorvexcore::vss::BlockListMode::AllListed));
  EXPECT_EQ(bits.bytes, std::vector<std::uint8_t>(8, 0xff)) << "700 entries cover all 64 units of 1 MiB";
}

TEST_F(ImageVolumeTest, MachineVolumeEnumerationListsVolumeNames) {
  dorvexcore::Win32VolumeEnumerator enumerator;
  const auto names = enumerator.ListVolumes();
  // An enumeration that gives no list passes unchecked. With one, rfind limited to position 0
  // tests that the name starts with the prefix.
  if (names) {
    for (const auto& name : *names) {
      EXPECT_EQ(name.rfind("\\\\?\\Volume{", 0), 0u) << name;
    }
  }
}

TEST_F(ImageVolumeTest, ShadowCopyServiceLeavesCOMAsItFoundIt) {
  dorvexcore::vss::api::VssSnapshotService service;
  {
    auto apartment = service.EnterApartment();
    // Wine has no shadow-copy service: the list comes back empty, without a crash.
    const auto snapshots = service.Query();
    for (const auto& s : snapshots) EXPECT_FALSE(s.snapshotId.IsEmpty());
  }
  // The apartment was left: the thread can now join the multithreaded one.
  HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_OK comes only from a thread's first initialisation: had the guard stayed in its apartment,
  // this would be S_FALSE or RPC_E_CHANGED_MODE.
  EXPECT_EQ(joined, S_OK);
  {
    // Inside a multithreaded apartment the single-threaded one cannot be entered, and the
    // guard must then not leave the apartment that the caller entered.
    auto apartment = service.EnterApartment();
  }
  // Had the guard called CoUninitialize for an apartment it never entered, the thread would be
  // uninitialised here and this call would give S_OK.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "the caller's apartment is still there";
  // A successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize: this one pairs
  // with the check above, the next with the first join.
  CoUninitialize();
  if (SUCCEEDED(joined)) CoUninitialize();
}

}  // namespace
