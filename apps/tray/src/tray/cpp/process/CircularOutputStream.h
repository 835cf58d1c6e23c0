#pragma once

#include <boost/circular_buffer.hpp>

#include <array>
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace tray {

// An output stream that keeps only the last Capacity characters written to it: what a
// long-running child writes to standard error must not grow the tray without bound.
template <class CharT, std::size_t Capacity>
class CircularOutputStream : public std::basic_ostream<CharT> {
public:
    // Collects writes in a put area of 4096 characters and moves them into a circular
    // store, whose oldest characters are overwritten once it is full, when the put area is
    // full or on flush.
    class Buffer : public std::basic_streambuf<CharT> {
    public:
        using traits_type = typename std::basic_streambuf<CharT>::traits_type;
        using int_type = typename traits_type::int_type;

        static constexpr std::size_t kPutAreaSize = 4096;

        Buffer() : store_(Capacity) { resetPutArea(); }

        // Everything written so far, oldest first; the store is empty afterwards.
        std::basic_string<CharT> drain() {
            transfer();
            std::basic_string<CharT> text(store_.begin(), store_.end());
            store_.clear();
            return text;
        }

    protected:
        int_type overflow(int_type c) override {
            transfer();
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                *this->pptr() = traits_type::to_char_type(c);
                this->pbump(1);
            }
            return traits_type::not_eof(c);
        }

        int sync() override {
            transfer();
            return 0;
        }

    private:
        void resetPutArea() { this->setp(putArea_.data(), putArea_.data() + putArea_.size()); }

        void transfer() {
            store_.insert(store_.end(), this->pbase(), this->pptr());
            resetPutArea();
        }

        std::array<CharT, kPutAreaSize> putArea_{};
        boost::circular_buffer<CharT> store_;
    };

    CircularOutputStream() : std::basic_ostream<CharT>(nullptr) { this->init(&buffer_); }

    // Flushes, then hands out and forgets what the store holds, oldest first.
    std::basic_string<CharT> drain() { return buffer_.drain(); }

private:
    Buffer buffer_;
};

} // namespace tray
