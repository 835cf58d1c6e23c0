#pragma once

#include <Poco/Exception.h>

#include <cstdint>

namespace tray {

// A failed Windows call. The Windows error code travels as the exception's integer code;
// the message stays empty because every report formats the code itself.
struct WinApiException : Poco::SystemException {
    explicit WinApiException(std::uint32_t errorCode);

    std::uint32_t errorCode() const noexcept;

    Poco::Exception* clone() const override;
    void rethrow() const override;
};

// Raises WinApiException with the calling thread's last Windows error.
[[noreturn]] void throwLastError();

} // namespace tray
