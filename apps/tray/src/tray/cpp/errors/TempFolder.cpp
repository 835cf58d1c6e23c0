/*
 * Asks Windows for the temporary folder, enlarging the buffer until the path fits.
 */
#include "errors/TempFolder.h"

#include "errors/WinApiException.h"

#include <windows.h>

#include <vector>

namespace tray {

std::filesystem::path temporaryFolder() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            throwLastError();
        }
        // On success the length excludes the terminating zero. A 300-character path would first
        // answer 301, grow the buffer to 302, then return 300.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        // The answer is the size needed, terminating zero included.
        buffer.resize(length + 1);
    }
}

} // namespace tray
