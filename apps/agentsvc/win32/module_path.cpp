/*
 * Asks the system for the program's path with a buffer that grows until the answer fits, and cuts
 * paths to their folder.
 */
#include "module_path.h"

#include <windows.h>

namespace agentsvc {

std::optional<std::wstring> modulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    // A truncated path returns the whole buffer size, so only a smaller length proves the path
    // complete.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() >= 32768) {  // longer than any Windows path can be
      return std::nullopt;
    }
    // The sizes run 260, 520 and so on up to 33280, where the check above gives up.
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring folderOf(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace agentsvc
