#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <streambuf>

namespace tray {

// An answer's body as the body handlers read it: at most `limit` bytes of the connection's
// body stream. Reading past the limit, or a failure of the connection underneath, ends the
// stream early and is remembered instead of being lost in the stream's error state, so that
// the session can report it for what it is.
class BoundedBody final : public std::streambuf {
public:
    BoundedBody(std::istream& source, std::int64_t limit);

    BoundedBody(const BoundedBody&) = delete;
    BoundedBody& operator=(const BoundedBody&) = delete;

    // Reads what is left, up to the limit; answers true when the body's end was reached
    // cleanly, so that the connection can carry the next answer.
    bool drain();

    bool exceeded() const { return exceeded_; }
    // What the connection raised while the body was read, or null.
    std::exception_ptr failure() const { return failure_; }

protected:
    int_type underflow() override;

private:
    static constexpr std::streamsize kBufferSize = 8192;

    std::streambuf& source_;
    const std::int64_t limit_;
    std::int64_t count_ = 0;
    bool ended_ = false;
    bool exceeded_ = false;
    std::exception_ptr failure_;
    char buffer_[kBufferSize];
};

}  // namespace tray
