/*
 * Swaps a stream's buffer for one that writes to a file and puts the old buffer back at the end.
 * The file buffer opens its file on the first output and then passes everything on to a
 * std::filebuf; buffer and locale settings that come earlier wait in pending fields until the
 * opening. One mutex covers output, flushing and settings, and so the opening too.
 */
#include "log/TieOStreamToBuf.h"

#include "config/Utf8.h"
#include "errors/WinApiException.h"

#include <filesystem>
#include <fstream>
#include <locale>
#include <mutex>
#include <optional>

namespace tray {
namespace {

class LazyFileOutputBuf final : public std::streambuf {
public:
    explicit LazyFileOutputBuf(std::string fileName) : fileName_(std::move(fileName)) {}

    ~LazyFileOutputBuf() override = default;

protected:
    // This buffer sets up no put area, so characters reach the file through overflow() or xsputn()
    // and thus under the lock. An end-of-file argument writes nothing and reports success, though
    // it does open the file.
    int_type overflow(int_type ch) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        ensureFile();
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        return file_->sputc(traits_type::to_char_type(ch));
    }

    std::streamsize xsputn(const char_type* text, std::streamsize count) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        ensureFile();
        return file_->sputn(text, count);
    }

    std::streambuf* setbuf(char_type* buffer, std::streamsize size) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (file_) {
            file_->pubsetbuf(buffer, size);
        } else {
            pendingBuffer_ = PendingBuffer{buffer, static_cast<std::int64_t>(size)};
        }
        return this;
    }

    int sync() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Without a file there is nothing to flush, and flushing must not create one.
        return file_ ? file_->pubsync() : 0;
    }

    void imbue(const std::locale& locale) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (file_) {
            file_->pubimbue(locale);
        } else {
            pendingLocale_ = locale;
        }
    }

private:
    struct PendingBuffer {
        char_type* buffer;
        std::int64_t size;
    };

    // Text mode, emptied when it exists, shared for reading and writing with others.
    // A failure leaves the writing stream failed; the tray goes on without this log.
    void ensureFile() {
        if (file_) {
            return;
        }
        auto file = std::make_unique<std::filebuf>();
        // The exception passes through overflow() or xsputn() into the ostream's output function,
        // which catches it and sets badbit. file_ stays null, so a later write that gets here
        // tries again.
        if (!file->open(std::filesystem::path(fromUtf8(fileName_)), std::ios::out)) {
            throwLastError();
        }
        file_ = std::move(file);
        if (pendingBuffer_) {
            file_->pubsetbuf(pendingBuffer_->buffer, static_cast<std::streamsize>(pendingBuffer_->size));
            pendingBuffer_.reset();
        }
        if (pendingLocale_) {
            file_->pubimbue(*pendingLocale_);
            pendingLocale_.reset();
        }
    }

    const std::string fileName_;
    std::recursive_mutex mutex_;
    std::unique_ptr<std::filebuf> file_;
    std::optional<PendingBuffer> pendingBuffer_;
    std::optional<std::locale> pendingLocale_;
};

} // namespace

// buffer_ is declared before previous_, so it already owns the new buffer when rdbuf() installs it
// and returns the old one.
TieOStreamToBuf::TieOStreamToBuf(std::ostream& stream, std::unique_ptr<std::streambuf> buffer)
    : buffer_(std::move(buffer)), previous_(stream.rdbuf(buffer_.get())), stream_(stream) {}

// The old buffer goes back first, so the stream no longer points at buffer_ when that is destroyed
// after this body.
TieOStreamToBuf::~TieOStreamToBuf() {
    stream_.rdbuf(previous_);
    buffer_->pubsync();
}

TieOStreamToFile::TieOStreamToFile(std::ostream& stream, const std::string& fileName)
    : TieOStreamToBuf(stream, makeLazyFileOutputBuf(fileName)) {}

std::unique_ptr<std::streambuf> makeLazyFileOutputBuf(const std::string& fileName) {
    return std::make_unique<LazyFileOutputBuf>(fileName);
}

} // namespace tray
