#pragma once

#include <string>

namespace tray {

// The bytes of a file, opened for reading and shared with other readers and writers.
// Raises WinApiException with the Windows error when it cannot be opened or read.
std::string readWholeFile(const std::wstring& path);

}  // namespace tray
