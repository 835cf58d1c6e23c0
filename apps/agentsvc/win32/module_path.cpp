#include "module_path.h"

#include <windows.h>

namespace agentsvc {

std::optional<std::string> modulePath() {
  std::string buffer(MAX_PATH, '\0');
  while (true) {
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() >= 32768 * 3) {  // longer than any Windows path can be
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace agentsvc
