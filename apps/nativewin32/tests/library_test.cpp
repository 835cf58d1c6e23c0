// The built DLL itself: it loads, exports every native the table lists, and a native
// called through its export works.
#include <objbase.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "support/exported_native.h"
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
  auto* createDirectory = EXPORTED_NATIVE(module, Java_com_tobrin_disk_win32_Win32Kernel_CreateDirectory);
  ASSERT_NE(createDirectory, nullptr);
  ScratchFolder folder;
  const std::wstring path = folder.file(L"made-through-the-dll");
  EXPECT_EQ(createDirectory(env, nullptr, str(path)), 0);
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

// Through the shipped DLL over the system's own functions: a native given 0 where it takes a
// context of this library answers its invalid-handle code, and the process goes on.
TEST_F(Library, NativesGivenAZeroContextAnswerTheInvalidHandleCodeAndTheProcessGoesOn) {
  using StatusOfHandle = jint(JNICALL*)(JNIEnv*, jclass, jlong);
  struct Case {
    const char* name;
    jint expected;
  };
  const Case cases[] = {
      {"Java_com_vantrel_security_win32_WinTrust_WinVerifyTrust", static_cast<jint>(0x80070006UL)},  // E_HANDLE
      {"Java_com_tobrin_disk_win32_Win32Kernel_ReadEncryptedFileRaw", ERROR_INVALID_HANDLE},
      {"Java_com_tobrin_disk_win32_Win32Kernel_CloseEncryptedFileRaw", ERROR_INVALID_HANDLE},
      {"Java_com_tobrin_disk_win32_Win32Kernel_ShutdownEncryptedFileSupport", ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    auto* native = exportedNative<StatusOfHandle>(module, c.name);
    ASSERT_NE(native, nullptr) << c.name;
    const jint status = native(env, nullptr, 0);
    std::printf("%s(0) = 0x%08lx\n", c.name, static_cast<unsigned long>(status));
    EXPECT_EQ(status, c.expected) << c.name;
  }
}

// The shadow-copy natives leave COM to their caller: on a Java thread that has not
// initialised it, they answer what the service answers there (CO_E_NOTINITIALIZED on
// Windows; Wine's stand-in answers E_NOTIMPL to everything) and the thread stays as it was.
TEST_F(Library, ShadowCopyNativesLeaveComToTheCallingThread) {
  using Create = jint(JNICALL*)(JNIEnv*, jclass, jlongArray);
  auto* create = exportedNative<Create>(module, "Java_com_tobrin_vss_win32_VssApi_CreateVssBackupComponents0");
  ASSERT_NE(create, nullptr);
  jlongArray componentsOut = fake.newLongArray({7});
  jint status = 0;
  HRESULT before = S_OK, after = S_OK;
  std::thread javaThread([&] {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    before = CoGetApartmentType(&type, &qualifier);
    status = create(env, nullptr, componentsOut);
    after = CoGetApartmentType(&type, &qualifier);
  });
  javaThread.join();
  std::printf("CreateVssBackupComponents0 on a thread without COM = 0x%08lx\n", static_cast<unsigned long>(status));
  EXPECT_EQ(before, CO_E_NOTINITIALIZED);
  EXPECT_EQ(after, CO_E_NOTINITIALIZED) << "the native initialised COM on its caller's thread";
  EXPECT_NE(status, S_OK);
  EXPECT_EQ(fake.longs(componentsOut)[0], 0);
}

}  // namespace
}  // namespace nativewin32::test
