#pragma once

#include <stdexcept>

namespace tray::exception {

// The agent web server answered with a status other than the expected one.
class HttpResponseException : public std::runtime_error {
public:
    explicit HttpResponseException(int status) : std::runtime_error("HTTP Response Error"), status_(status) {}

    int status() const noexcept { return status_; }

private:
    int status_;
};

}  // namespace tray::exception
