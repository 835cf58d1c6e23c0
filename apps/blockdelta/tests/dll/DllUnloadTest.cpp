// blockdelta.dll loaded, walked and freed as its callers do, in one process: the walk runs
// on a thread of the caller's own and starts none of its own; once freed, the library is
// gone at once and the process's loader goes on; loading, walking and freeing it again and
// again leaves the process's memory, and the C runtime's heap, where they were.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ImagePairShadowCopies.h"
#include "LoadedLibrary.h"
#include "heap_rounds.h"

namespace blockdelta::testing {
namespace {

constexpr std::uint64_t kUnit = 16384;
const char* const kStartId = "7c000001-0001-4000-8000-0000000000d1";
const char* const kEndId = "7c000001-0001-4000-8000-0000000000d2";

DWORD ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Committed memory of this process's own (heaps and allocations, not mapped files), counted
// region by region: Wine reports no private usage through the process counters.
std::uint64_t PrivateBytes() {
  std::uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (auto* at = static_cast<const char*>(nullptr); VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

// From `from` to `to`, in MiB; negative when memory went down.
double MiBFrom(std::uint64_t from, std::uint64_t to) {
  return (static_cast<double>(to) - static_cast<double>(from)) / (1024 * 1024);
}

// One walk as a caller makes it, on whatever thread calls it.
struct Walk {
  const LoadedLibrary* dll = nullptr;
  std::string volumePath;
  std::uint64_t block = 4096;
  std::uint8_t compare = 1;
  bool keepHandle = false;  // leave the handle open after the walk, for the caller to free
  std::uint32_t flags = 0;
  std::uint64_t most = UINT64_MAX;  // blocks taken before the handle is freed mid-walk
  // Results.
  void* handle = nullptr;
  std::uint64_t blocks = 0;
  int last = 0;
  DWORD mostThreads = 0;

  void Run() {
    if (dll->Init(&handle, volumePath.c_str(), kStartId, kEndId, block, flags) != 0) {
      last = -100;
      return;
    }
    std::vector<std::uint8_t> buffer(block);
    while (blocks < most) {
      std::uint64_t size = block, index = 0;
      last = dll->GetBlock(handle, buffer.data(), &size, &index, compare);
      if (blocks % 512 == 0) mostThreads = std::max(mostThreads, ThreadsOfThisProcess());
      if (last != 0) break;
      ++blocks;
    }
    if (!keepHandle) {
      dll->FreeHandle(handle);
      handle = nullptr;
    }
  }

  static DWORD WINAPI OnThread(void* self) {
    static_cast<Walk*>(self)->Run();
    return 0;
  }
};

// A thread that must end within `ms`; a loader that hangs shows here, not as a test run that
// never ends.
bool EndsWithin(LPTHREAD_START_ROUTINE routine, void* context, DWORD ms) {
  HANDLE thread = CreateThread(nullptr, 0, routine, context, 0, nullptr);
  if (thread == nullptr) return false;
  const bool ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

DWORD WINAPI LoadAnotherLibrary(void*) {
  HMODULE other = LoadLibraryW(L"version.dll");
  if (other != nullptr) FreeLibrary(other);
  return 0;
}

class DllUnload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string folder = ProgramFolder();
    const auto start = ReadImage(folder + "images\\start.img");
    ASSERT_GT(start.size(), 0u);
    // Every unit is listed: the walk hands out the whole volume, in runs of whole read-aheads.
    std::vector<std::uint64_t> listed;
    for (std::uint64_t u = 0; u * kUnit < start.size(); ++u) listed.push_back(u);
    const char* ids[2] = {kStartId, kEndId};
    copies_ = new ImagePairShadowCopies;
    ASSERT_TRUE(copies_->Write(ListedUnitsScenario(start.size(), ids, 'd', listed), folder, "unload", ids));
    blocksOf4096_ = (start.size() + 4095) / 4096;
  }
  static void TearDownTestSuite() {
    copies_->Remove();
    delete copies_;
  }

  static ImagePairShadowCopies* copies_;
  static std::uint64_t blocksOf4096_;
};

ImagePairShadowCopies* DllUnload::copies_ = nullptr;
std::uint64_t DllUnload::blocksOf4096_ = 0;

TEST_F(DllUnload, FreedAfterAWalkOnACallersThreadTheLibraryIsGoneAndTheLoaderGoesOn) {
  LoadedLibrary dll;
  ASSERT_TRUE(dll.Load());
  const DWORD callersThreads = ThreadsOfThisProcess();
  for (const std::uint8_t compare : {0, 1}) {
    Walk walk{&dll, copies_->VolumePath(), 4096, compare};
    ASSERT_TRUE(EndsWithin(&Walk::OnThread, &walk, 120000));
    EXPECT_EQ(walk.last, 2);
    if (compare) {
      EXPECT_GT(walk.blocks, 0u);
      EXPECT_LT(walk.blocks, blocksOf4096_) << "with compare, the unchanged blocks are passed over";
    } else {
      EXPECT_EQ(walk.blocks, blocksOf4096_);
    }
    // The caller's threads and the one it walks on: the library starts none.
    EXPECT_EQ(walk.mostThreads, callersThreads + 1);
  }
  ASSERT_TRUE(FreeLibrary(dll.module));
  EXPECT_EQ(GetModuleHandleW(L"blockdelta.dll"), nullptr) << "the library stays loaded";
  // Threads that a library leaves behind end later, in their own time, and with them
  // whatever they hold: the loader is tried once only the caller's threads are left.
  for (int waited = 0; ThreadsOfThisProcess() > callersThreads && waited < 30000; waited += 100) Sleep(100);
  EXPECT_EQ(ThreadsOfThisProcess(), callersThreads);
  const bool loaderWorks = EndsWithin(&LoadAnotherLibrary, nullptr, 10000);
  EXPECT_TRUE(loaderWorks) << "a thread that loads a library hangs";
  if (!loaderWorks) {
    // The process could not end either: its exit needs the loader too.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
}

// The run buffers a walk takes are given back when it ends and freed when the library goes:
// handles left open after their walks hold none, and eight rounds of loading, walking and
// freeing end where the first one did.
TEST_F(DllUnload, MemoryIsGivenBackAfterEachWalkAndEachUnload) {
  const std::uint64_t before = PrivateBytes();
  std::vector<std::uint64_t> afterRound;
  for (int round = 0; round < 8; ++round) {
    LoadedLibrary dll;
    ASSERT_TRUE(dll.Load());
    const std::uint64_t loaded = PrivateBytes();
    // Four handles walked to their end and left open: together they keep no more than the
    // library's one shared stock of run buffers (two of 768 KiB), not a stock each.
    std::vector<Walk> walks(4, Walk{&dll, copies_->VolumePath(), 65536, 0, true});
    for (auto& walk : walks) {
      walk.Run();
      EXPECT_EQ(walk.last, 2);
    }
    const std::uint64_t walked = PrivateBytes();
    for (auto& walk : walks) dll.FreeHandle(walk.handle);
    ASSERT_TRUE(FreeLibrary(dll.module));
    afterRound.push_back(PrivateBytes());
    std::printf("round %d: loaded %+.1f MiB, 4 handles walked and open %+.1f MiB, freed %+.1f MiB\n", round + 1,
                MiBFrom(before, loaded), MiBFrom(loaded, walked), MiBFrom(before, afterRound.back()));
    EXPECT_LT(MiBFrom(loaded, walked), 32.0);
  }
  EXPECT_LT(MiBFrom(afterRound.front(), afterRound.back()), 1.0) << "memory grows with every round";
}

// A caller that loads the library for each backup and frees it after: rounds of loading it,
// Init with the error queue, 20 blocks of a walk, FreeHandle with the next run under way, an
// Init that fails, and freeing it leave the C runtime's heap where the tenth round left it.
// Nothing of the library stays behind: not its handle table, not its error queue, not the C++
// runtime's emergency exception pool (about 73 KiB a load).
TEST_F(DllUnload, LoadedAndFreedForEveryBackupItLeavesNothingOnTheHeap) {
  constexpr int kRounds = 60, kWarmUp = 10;
  const std::string missing = copies_->Folder() + "missing.img";
  const auto rounds = heaprounds::LoadAndFree(L"blockdelta.dll", kRounds, kWarmUp, [&](HMODULE module) {
    LoadedLibrary dll;
    if (!dll.Bind(module)) return false;
    Walk walk{&dll, copies_->VolumePath(), 4096, 0};
    walk.flags = BLOCKDELTA_EXTENDED_ERRORS_FLAG;
    walk.most = 20;
    walk.Run();
    void* failed = nullptr;
    return walk.blocks == 20 &&
           dll.Init(&failed, missing.c_str(), kStartId, kEndId, 4096, BLOCKDELTA_EXTENDED_ERRORS_FLAG) == -2;
  });
  ASSERT_TRUE(rounds.completed);
  EXPECT_LT(rounds.PerRound(), 4.0);
}

}  // namespace
}  // namespace blockdelta::testing
