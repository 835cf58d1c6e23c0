// The DLL as shipped: it loads, exports the native, the native runs over Wine's own runtime,
// which has no NetworkInformation class, and an unload leaves nothing behind.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "com_vantrel_network_uwp_UwpNetworkService.h"
#include "fake_jni.h"
#include "heap_rounds.h"

namespace nativeuwp::test {
namespace {

TEST(Library, TheShippedNativeReportsWinesMissingClassAndLeavesTheArrayAlone) {
  HMODULE module = LoadLibraryA(NATIVEUWP_DLL);
  ASSERT_NE(module, nullptr) << GetLastError();
  auto* native = reinterpret_cast<decltype(&Java_com_vantrel_network_uwp_UwpNetworkService_getNetworkInfo)>(
      reinterpret_cast<void*>(
          GetProcAddress(module, "Java_com_vantrel_network_uwp_UwpNetworkService_getNetworkInfo")));
  ASSERT_NE(native, nullptr);
  fakejni::FakeJni fake;
  jobjectArray info = fake.newObjectArray(6);
  EXPECT_EQ(native(fake.env(), nullptr, info), static_cast<jint>(0x80040154UL));
  EXPECT_THAT(fake.texts(info), ::testing::Each(std::nullopt));
  EXPECT_THAT(fake.misuses(), ::testing::IsEmpty());
  FreeLibrary(module);
}

// A class loader that is collected unloads the library while the Java VM goes on. Loaded, used
// and freed again and again, it leaves nothing on the heap: its copy of the C++ runtime gives
// back the emergency exception pool it allocates at every load (about 73 KiB).
TEST(Library, LoadedAndFreedAgainAndAgainItLeavesNothingOnTheHeap) {
  constexpr int kRounds = 40, kWarmUp = 10;
  const auto rounds = heaprounds::LoadAndFree(L"" NATIVEUWP_DLL, kRounds, kWarmUp, [](HMODULE module) {
    fakejni::FakeJni fake;  // what it holds goes with it, every round
    auto* native = reinterpret_cast<decltype(&Java_com_vantrel_network_uwp_UwpNetworkService_getNetworkInfo)>(
        reinterpret_cast<void*>(
            GetProcAddress(module, "Java_com_vantrel_network_uwp_UwpNetworkService_getNetworkInfo")));
    return native != nullptr && native(fake.env(), nullptr, fake.newObjectArray(6)) == static_cast<jint>(0x80040154UL);
  });
  ASSERT_TRUE(rounds.completed);
  EXPECT_LT(rounds.PerRound(), 4.0);
}

}  // namespace
}  // namespace nativeuwp::test
