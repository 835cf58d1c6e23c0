/*
 * Carries a Windows error code through POCO's exception machinery.
 */
#include "errors/WinApiException.h"

#include <windows.h>

namespace tray {

WinApiException::WinApiException(std::uint32_t errorCode)
    : Poco::SystemException(static_cast<int>(errorCode)) {}

// The casts round-trip: a code above 0x7FFFFFFF is stored as a negative int and comes back
// unchanged.
std::uint32_t WinApiException::errorCode() const noexcept {
    return static_cast<std::uint32_t>(code());
}

// Without this override a copy would lose the WinApiException type.
Poco::Exception* WinApiException::clone() const {
    return new WinApiException(*this);
}

void WinApiException::rethrow() const {
    throw *this;
}

void throwLastError() {
    throw WinApiException(GetLastError());
}

} // namespace tray
