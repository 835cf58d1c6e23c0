#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tray::exception {

// The agent web server's answer is longer than the session reads.
class AnswerTooLargeException : public std::runtime_error {
public:
    explicit AnswerTooLargeException(std::int64_t limit)
        : std::runtime_error("The agent's answer exceeds the limit of " + std::to_string(limit) + " bytes"),
          limit_(limit) {}

    std::int64_t limit() const noexcept { return limit_; }

private:
    std::int64_t limit_;
};

}  // namespace tray::exception
