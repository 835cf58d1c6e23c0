/*
 * Reads a file block by block into a string, closing the handle on return and on error alike.
 */
#include "webserver/WholeFile.h"

#include "errors/WinApiException.h"

#include <windows.h>

#include <memory>

namespace tray {

namespace {
struct HandleCloser {
    using pointer = HANDLE;
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueFile = std::unique_ptr<void, HandleCloser>;
}  // namespace

std::string readWholeFile(const std::wstring& path) {
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with this value and not null, so it is checked before the owner
    // takes the handle.
    if (raw == INVALID_HANDLE_VALUE) {
        throwLastError();
    }
    const UniqueFile file(raw);
    std::string content;
    char buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
            throwLastError();
        }
        if (read == 0) {
            return content;
        }
        // Appends only the bytes read: 5000 bytes arrive as 4096, then 904, then 0 ends the loop.
        content.append(buffer, read);
    }
}

}  // namespace tray
