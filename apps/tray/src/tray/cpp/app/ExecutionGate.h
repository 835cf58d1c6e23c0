#pragma once

#include <windows.h>

#include <string>

namespace tray {

// HKEY_CURRENT_USER\SOFTWARE\Vantrel\BackupClient, value RestrictTrayAccess.
extern const wchar_t* const kTrayAccessKey;
extern const wchar_t* const kTrayAccessValue;

// False when the per-user value "RestrictTrayAccess" reads, as four bytes, as non-zero.
bool isTrayExecutionAllowed();
// The same check against any key and value.
bool isTrayExecutionAllowedBy(HKEY root, const std::wstring& subKey, const std::wstring& valueName);

// The refusal line written to standard error (without its line end).
std::string trayExecutionProhibitedMessage();

} // namespace tray
