// Shared fixture of the nativewin32 tests: a fake JNIEnv that must see no misuse and end
// with nothing held, and a scratch folder of real files.
#pragma once

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "com_tobrin_disk_win32_Win32Kernel.h"
#include "com_tobrin_disk_win32_Win32NtDll.h"
#include "fake_jni.h"

namespace nativewin32::test {

// Win32 and NT status values the tests expect.
constexpr jint kNtInvalidParameter = static_cast<jint>(0xC000000DUL);
constexpr jint kNtNoMemory = static_cast<jint>(0xC0000017UL);
constexpr jint kNtNoMoreFiles = static_cast<jint>(0x80000006UL);

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::wstring& path() const { return path_; }
  std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
  // Creates a file with the given content and returns its path.
  std::wstring write(const std::wstring& name, const std::string& content) const;

 private:
  std::wstring path_;
};

class NativeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_THAT(fake.misuses(), ::testing::IsEmpty());
    EXPECT_THAT(fake.leaks(), ::testing::IsEmpty());
  }

  jstring str(const std::wstring& text) {
    return fake.newString(std::u16string(text.begin(), text.end()));
  }

  fakejni::FakeJni fake;
  JNIEnv* env = fake.env();
};

std::string text(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count);

template <typename T>
T readAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace nativewin32::test
