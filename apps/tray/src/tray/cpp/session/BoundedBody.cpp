#include "session/BoundedBody.h"

#include <algorithm>

namespace tray {

BoundedBody::BoundedBody(std::istream& source, std::int64_t limit) : source_(*source.rdbuf()), limit_(limit) {}

BoundedBody::int_type BoundedBody::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (ended_ || exceeded_ || failure_) {
        return traits_type::eof();
    }
    // One byte beyond the limit is asked for, so that a body of exactly the limit passes.
    const std::streamsize wanted =
        static_cast<std::streamsize>(std::min<std::int64_t>(kBufferSize, limit_ - count_ + 1));
    std::streamsize got = 0;
    try {
        got = source_.sgetn(buffer_, wanted);
    } catch (...) {
        failure_ = std::current_exception();
        return traits_type::eof();
    }
    if (got <= 0) {
        ended_ = true;
        return traits_type::eof();
    }
    if (got > limit_ - count_) {
        // The handler still sees the first `limit` bytes; the stream ends there.
        exceeded_ = true;
        got = static_cast<std::streamsize>(limit_ - count_);
        if (got == 0) {
            return traits_type::eof();
        }
    }
    count_ += got;
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
}

bool BoundedBody::drain() {
    while (underflow() != traits_type::eof()) {
        setg(buffer_, egptr(), egptr());
    }
    return ended_ && !exceeded_ && !failure_;
}

}  // namespace tray
