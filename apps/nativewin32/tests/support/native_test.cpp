/*
 * Creates a uniquely named folder under the temp directory for each object, lets tests write files
 * into it and deletes the tree on destruction; the process id and a per-process counter keep
 * concurrent runs apart.
 */
#include "support/native_test.h"

#include <fstream>

namespace nativewin32::test {

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  static int counter = 0;
  path_ = std::wstring(temp) + L"nativewin32-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter);
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Attributes are reset first, because a read-only file left by a test would stop the removal.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::wstring ScratchFolder::write(const std::wstring& name, const std::string& content) const {
  const std::wstring path = file(name);
  // The temporary stream closes at the end of this statement, so the content is in the file before
  // the path is returned.
  std::ofstream(std::filesystem::path(path), std::ios::binary) << content;
  return path;
}

std::string text(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count) {
  return std::string(bytes.begin() + offset, bytes.begin() + offset + count);
}

}  // namespace nativewin32::test
