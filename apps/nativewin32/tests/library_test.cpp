// The built DLL itself: it loads, exports every native the table lists, and a native
// called through its export works.
#include <fstream>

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

}  // namespace
}  // namespace nativewin32::test
