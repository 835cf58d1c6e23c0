// blockdelta.dll end to end: two NTFS images made with mkntfs and ntfscp stand for the start
// and end shadow copies, a generated diff area describes how they differ, and a stand-in
// vssapi.dll beside this program lists the two shadow copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "LoadedLibrary.h"
#include "NativeVssapi.h"
#include "diffarea/Generator.h"

namespace blockdelta::testing {
namespace {

constexpr std::uint64_t kUnit = 16384;
const char* const kStartId = "7c000001-0001-4000-8000-000000000001";
const char* const kEndId = "7c000001-0001-4000-8000-000000000002";

std::vector<std::uint8_t> ReadImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

bool AllZero(const std::vector<std::uint8_t>& image, std::uint64_t begin, std::uint64_t end) {
  return std::all_of(image.begin() + begin, image.begin() + end, [](std::uint8_t b) { return b == 0; });
}

// What the diff area says about each 16 KiB unit, derived from the two images the way the
// shadow-copy service would have recorded it: a unit that held data at the start and was
// overwritten was saved in the start store (listed); a unit that was free at the start (all
// zero here) and holds data at the end shows in the bitmaps.
struct Volume {
  std::vector<std::uint8_t> start, end;
  std::uint64_t size = 0, coveredUnits = 0;
  std::set<std::uint64_t> listed, freeAtStart, freeAtEnd;

  bool UnitDiffers(std::uint64_t u) const {
    const std::uint64_t e = std::min((u + 1) * kUnit, size);
    return std::memcmp(start.data() + u * kUnit, end.data() + u * kUnit, e - u * kUnit) != 0;
  }
  bool InDiff(std::uint64_t u) const { return listed.count(u) || (freeAtStart.count(u) && !freeAtEnd.count(u)); }
  bool Comparable(std::uint64_t u) const { return u < coveredUnits && !freeAtStart.count(u); }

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
      for (std::uint64_t u = j * block / kUnit; u * kUnit < e; ++u) {
        any = any || InDiff(u);
        comparable = comparable && Comparable(u);
      }
      if (any && !(compare && comparable && !BlockDiffers(j, block))) {
        out.push_back(j);
      }
    }
    return out;
  }
};

class DllEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string folder = ProgramFolder();
    volume_ = new Volume;
    Volume& v = *volume_;
    v.start = ReadImage(folder + "images\\start.img");
    v.end = ReadImage(folder + "images\\end.img");
    ASSERT_GT(v.start.size(), 0u);
    ASSERT_EQ(v.start.size(), v.end.size());
    v.size = v.start.size();
    v.coveredUnits = v.size / (kUnit * 8) * 8;
    const std::uint64_t units = (v.size + kUnit - 1) / kUnit;
    for (std::uint64_t u = 0; u < units; ++u) {
      const std::uint64_t e = std::min((u + 1) * kUnit, v.size);
      const bool zeroAtStart = AllZero(v.start, u * kUnit, e), zeroAtEnd = AllZero(v.end, u * kUnit, e);
      if (u < v.coveredUnits && zeroAtStart) v.freeAtStart.insert(u);
      if (u < v.coveredUnits && zeroAtEnd) v.freeAtEnd.insert(u);
      if (v.UnitDiffers(u) && !(u < v.coveredUnits && zeroAtStart)) v.listed.insert(u);
    }
    // Units the start store saved although their bytes came back the same.
    int extra = 0;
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
    for (int i = 0; i < 2; ++i) {
      diffarea::Store store;
      store.storeGuid = diffarea::GuidFromText(std::string("7c000003-0001-4000-8000-00000000000") + char('1' + i));
      store.shadowCopyId = diffarea::GuidFromText(ids[i]);
      store.shadowCopySetId = diffarea::GuidFromText(std::string("7c000002-0001-4000-8000-00000000000") + char('1' + i));
      store.sequenceKey = i + 1;
      store.creationTime = 0x01da000000000000ull + i;
      store.currentBitmap.assign(v.size / (kUnit * 8), 0);
      for (auto u : i == 0 ? v.freeAtStart : v.freeAtEnd) {
        store.currentBitmap[u / 8] |= static_cast<std::uint8_t>(1u << (u % 8));
      }
      scenario.stores.push_back(store);
    }
    for (auto u : v.listed) {
      diffarea::BlockListEntry entry;
      entry.volumeOffset = u * kUnit;
      entry.relativeOffset = (scenario.stores[0].blockList.size() + 1) * kUnit;
      scenario.stores[0].blockList.push_back(entry);
    }
    // Test cases may run in parallel processes: each writes its own diff area and list.
    work_ = folder + "work-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(work_.c_str(), nullptr);
    volumePath_ = work_ + "volume.img";
    ASSERT_TRUE(diffarea::WriteFile(volumePath_, diffarea::Build(scenario).volume));

    std::ofstream list(work_ + "snapshots.txt");
    for (int i = 0; i < 2; ++i) {
      list << '{' << ids[i] << "} {" << diffarea::GuidText(scenario.stores[i].shadowCopySetId) << "} " << folder
           << "images\\" << (i == 0 ? "start.img" : "end.img") << "\n";
    }
    list.close();
    SetEnvironmentVariableA("FAKE_VSS_SNAPSHOTS", (work_ + "snapshots.txt").c_str());

    dll_ = new LoadedLibrary;
    ASSERT_TRUE(dll_->Load()) << "blockdelta.dll or one of its functions is missing";
  }

  static void TearDownTestSuite() {
    delete volume_;
    delete dll_;
    DeleteFileA(volumePath_.c_str());
    DeleteFileA((work_ + "snapshots.txt").c_str());
    RemoveDirectoryA(work_.c_str());
  }

  void* Open(std::uint64_t block, const char* start = kStartId, const char* end = kEndId) {
    void* handle = nullptr;
    EXPECT_EQ(dll_->Init(&handle, volumePath_.c_str(), start, end, block, BLOCKDELTA_EXTENDED_ERRORS_FLAG), 0);
    return handle;
  }

  static void DrainErrors() {
    while (dll_->NextError().first != 0) {
    }
  }

  static Volume* volume_;
  static LoadedLibrary* dll_;
  static std::string work_;
  static std::string volumePath_;
};

Volume* DllEndToEnd::volume_ = nullptr;
LoadedLibrary* DllEndToEnd::dll_ = nullptr;
std::string DllEndToEnd::work_;
std::string DllEndToEnd::volumePath_;

TEST_F(DllEndToEnd, TheImagesDifferInEveryWayTheDiffAreaCanTell) {
  const Volume& v = *volume_;
  EXPECT_GT(v.listed.size(), 3u);
  EXPECT_TRUE(std::any_of(v.freeAtStart.begin(), v.freeAtStart.end(),
                          [&](std::uint64_t u) { return !v.freeAtEnd.count(u); }));
  EXPECT_NE(v.size % kUnit, 0u);
}

TEST_F(DllEndToEnd, DeliversTheChangedBlocksWithTheirEndContents) {
  const Volume& v = *volume_;
  for (const std::uint64_t block : {4096ull, 12288ull, 16384ull, 36864ull, 65536ull, 131072ull}) {
    for (const std::uint8_t compare : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "block " << block << " compare " << int(compare));
      void* handle = Open(block);
      ASSERT_NE(handle, nullptr);
      std::vector<std::uint8_t> buffer(block);
      std::vector<std::uint64_t> delivered;
      int result;
      for (;;) {
        std::uint64_t size = block, index = 0;
        result = dll_->GetBlock(handle, buffer.data(), &size, &index, compare);
        if (result != 0) break;
        ASSERT_EQ(size, block);
        ASSERT_TRUE(buffer == v.EndBlock(index, block)) << "contents of block " << index;
        delivered.push_back(index);
      }
      EXPECT_EQ(result, 2);
      EXPECT_EQ(delivered, v.Expected(block, compare != 0));
      // Every block whose bytes differ is delivered; with compare and blocks of whole units,
      // nothing else is.
      std::vector<std::uint64_t> differing;
      for (std::uint64_t j = 0; j * block < v.size; ++j) {
        if (v.BlockDiffers(j, block)) differing.push_back(j);
      }
      EXPECT_TRUE(std::includes(delivered.begin(), delivered.end(), differing.begin(), differing.end()));
      if (compare && block % kUnit == 0) {
        EXPECT_EQ(delivered, differing);
      }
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
  ASSERT_EQ(dll_->GetDiffBitmap(handle, nullptr, &size), 1);
  const std::uint64_t blocks = (volume_->size + block - 1) / block;
  EXPECT_GE(size * 8, blocks);
  std::vector<std::uint8_t> bitmap(size);
  ASSERT_EQ(dll_->GetDiffBitmap(handle, bitmap.data(), &size), 0);
  std::vector<std::uint64_t> marked;
  for (std::uint64_t j = 0; j < size * 8; ++j) {
    if ((bitmap[j / 8] >> (j % 8)) & 1) marked.push_back(j);
  }
  EXPECT_EQ(marked, volume_->Expected(block, false));
  dll_->FreeHandle(handle);
  DrainErrors();
}

TEST_F(DllEndToEnd, FreedAndUnknownHandlesAreRefused) {
  void* handle = Open(4096);
  ASSERT_NE(handle, nullptr);
  dll_->FreeHandle(handle);
  dll_->FreeHandle(handle);
  dll_->FreeHandle(nullptr);
  std::uint8_t buffer[4096];
  std::uint64_t size = sizeof buffer;
  EXPECT_EQ(dll_->GetBlock(handle, buffer, &size, nullptr, 0), -2);
  EXPECT_EQ(dll_->GetDiffBitmap(handle, nullptr, &size), -2);
  int local = 0;
  EXPECT_EQ(dll_->GetBlock(&local, buffer, &size, nullptr, 0), -2);
  EXPECT_EQ(dll_->ExtendedErrorsAvailable(), 1);
  EXPECT_EQ(dll_->LoggingAvailable(), 0);
  DrainErrors();
}

TEST_F(DllEndToEnd, InitFailuresComeWithTheirCodedMessages) {
  DrainErrors();
  void* handle = nullptr;
  EXPECT_EQ(dll_->Init(&handle, volumePath_.c_str(), kEndId, kStartId, 4096, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  EXPECT_EQ(handle, nullptr);
  const auto [code, text] = dll_->NextError();
  EXPECT_EQ(code, 14u);
  EXPECT_EQ(text, "Failed build snapshot sequence. End snapshot not find");
  DrainErrors();
  EXPECT_EQ(dll_->Init(&handle, volumePath_.c_str(), kStartId, kEndId, 4097, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  EXPECT_EQ(dll_->Init(nullptr, volumePath_.c_str(), kStartId, kEndId, 4096, BLOCKDELTA_EXTENDED_ERRORS_FLAG), -2);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace blockdelta::testing

int main(int argc, char** argv) {
  if (const int relaunched = blockdelta::testing::RunWithVssapiBesideTheProgram(); relaunched >= 0) {
    return relaunched;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
