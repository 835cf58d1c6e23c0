// The DLL as shipped: it loads, exports the native, and the native runs over Wine's own
// runtime, which has no NetworkInformation class.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "com_vantrel_network_uwp_UwpNetworkService.h"
#include "fake_jni.h"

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

}  // namespace
}  // namespace nativeuwp::test
