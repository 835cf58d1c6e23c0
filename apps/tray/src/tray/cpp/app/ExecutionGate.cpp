/*
 * Decides from one registry value whether the tray may run, and builds the text for a refusal.
 * Only a value that is read successfully and is not zero blocks the tray; a missing key or value
 * lets it run.
 */
#include "app/ExecutionGate.h"

#include "config/Utf8.h"

#include <cstdint>
#include <cstring>

namespace tray {

const wchar_t* const kTrayAccessKey = L"SOFTWARE\\Vantrel\\BackupClient";
const wchar_t* const kTrayAccessValue = L"RestrictTrayAccess";

bool isTrayExecutionAllowedBy(HKEY root, const std::wstring& subKey, const std::wstring& valueName) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return true;
    }
    // Any type is read as four bytes; a longer value fails to read and does not block.
    BYTE data[4] = {};
    DWORD size = sizeof(data);
    const LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return true;
    }
    std::uint32_t value = 0;
    // Bytes that the query did not fill stay zero, so a single byte 01 reads as 1 and blocks. The
    // text "0" with its terminator is 30 00 00 00 in hex, which reads as 48 and blocks too.
    std::memcpy(&value, data, sizeof(value));
    return value == 0;
}

bool isTrayExecutionAllowed() {
    return isTrayExecutionAllowedBy(HKEY_CURRENT_USER, kTrayAccessKey, kTrayAccessValue);
}

std::string trayExecutionProhibitedMessage() {
    return "Tray execution prohibited by registry value. Either remove registry value '" +
           toUtf8(std::wstring(L"HKEY_CURRENT_USER\\") + kTrayAccessKey + L"\\" + kTrayAccessValue) +
           "' or change its value to 0 to enable tray execution.";
}

} // namespace tray
