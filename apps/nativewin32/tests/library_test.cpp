// The built DLL itself: it loads, exports every native the table lists, a native called
// through its export works, and an unload leaves nothing behind.
#include <cstdio>
#include <fstream>

#include "com_vantrel_host_cpu_x86_DefaultCpuIdService.h"
#include "heap_rounds.h"
#include "support/native_test.h"

namespace nativewin32::test {
namespace {

class Library : public NativeTest {
 protected:
  void SetUp() override {
    module = LoadLibraryA(NATIVEWIN32_DLL);
    ASSERT_NE(module, nullptr) << GetLastError();
  }
  void TearDown() override {
    FreeLibrary(module);
    NativeTest::TearDown();
  }
  HMODULE module = nullptr;
};

TEST_F(Library, ExportsEveryNativeOfTheTable) {
  std::ifstream exports(NATIVEWIN32_EXPORTS_FILE);
  ASSERT_TRUE(exports) << NATIVEWIN32_EXPORTS_FILE;
  int count = 0;
  for (std::string name; std::getline(exports, name);) {
    if (name.empty()) continue;
    ++count;
    EXPECT_NE(GetProcAddress(module, name.c_str()), nullptr) << name;
  }
  EXPECT_EQ(count, 178);
}

TEST_F(Library, NativeCalledThroughItsExportWorks) {
  auto* createDirectory = reinterpret_cast<decltype(&Java_com_tobrin_disk_win32_Win32Kernel_CreateDirectory)>(
      reinterpret_cast<void*>(
          GetProcAddress(module, "Java_com_tobrin_disk_win32_Win32Kernel_CreateDirectory")));
  ASSERT_NE(createDirectory, nullptr);
  ScratchFolder folder;
  const std::wstring path = folder.file(L"made-through-the-dll");
  EXPECT_EQ(createDirectory(env, nullptr, str(path)), 0);
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

// A class loader that is collected unloads the library while the Java VM goes on. Loaded, used
// and freed again and again, it leaves nothing on the heap: its copy of the C++ runtime gives
// back the emergency exception pool it allocates at every load (about 73 KiB).
TEST(LibraryUnload, LoadedAndFreedAgainAndAgainItLeavesNothingOnTheHeap) {
  constexpr int kRounds = 40, kWarmUp = 10;
  const auto rounds = heaprounds::LoadAndFree(L"" NATIVEWIN32_DLL, kRounds, kWarmUp, [](HMODULE module) {
    fakejni::FakeJni fake;  // what it holds goes with it, every round
    auto* cpuid = reinterpret_cast<decltype(&Java_com_vantrel_host_cpu_x86_DefaultCpuIdService_cpuid0)>(
        reinterpret_cast<void*>(GetProcAddress(module, "Java_com_vantrel_host_cpu_x86_DefaultCpuIdService_cpuid0")));
    return cpuid != nullptr && cpuid(fake.env(), nullptr, fake.newIntArray({0, 0, 0, 0}), 0) == 0;
  });
  ASSERT_TRUE(rounds.completed);
  std::printf("heap in use after round %d: %llu bytes, after round %d: %llu bytes (%+.1f a round)\n", kWarmUp,
              static_cast<unsigned long long>(rounds.afterWarmUp), kRounds,
              static_cast<unsigned long long>(rounds.afterLast), rounds.PerRound(kRounds, kWarmUp));
  EXPECT_LT(rounds.PerRound(kRounds, kWarmUp), 4.0);
}

}  // namespace
}  // namespace nativewin32::test
