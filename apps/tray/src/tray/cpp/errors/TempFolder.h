#pragma once

#include <filesystem>

namespace tray {

// The user's temporary folder (GetTempPathW), at any length.
std::filesystem::path temporaryFolder();

} // namespace tray
