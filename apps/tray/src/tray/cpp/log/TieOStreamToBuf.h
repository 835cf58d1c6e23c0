#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace tray {

// Binds a replacement buffer to a stream for its own lifetime; the previous buffer comes
// back, and the replacement is flushed and destroyed, when it goes.
class TieOStreamToBuf {
public:
    TieOStreamToBuf(std::ostream& stream, std::unique_ptr<std::streambuf> buffer);
    virtual ~TieOStreamToBuf();

    TieOStreamToBuf(const TieOStreamToBuf&) = delete;
    TieOStreamToBuf& operator=(const TieOStreamToBuf&) = delete;

private:
    std::unique_ptr<std::streambuf> buffer_;
    std::streambuf* previous_;
    std::ostream& stream_;
};

// Sends a stream to a file that is created by the first character written to it.
struct TieOStreamToFile : TieOStreamToBuf {
    // The name is UTF-8; a relative name is taken from the current working folder.
    TieOStreamToFile(std::ostream& stream, const std::string& fileName);
};

// The file buffer behind TieOStreamToFile. Safe to write from several threads at once:
// the tray's threads all log through the same two streams.
std::unique_ptr<std::streambuf> makeLazyFileOutputBuf(const std::string& fileName);

} // namespace tray
