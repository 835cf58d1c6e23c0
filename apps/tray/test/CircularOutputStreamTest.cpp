// The store of the console's standard error: the last 16384 bytes, in order.
#include "process/CircularOutputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tray {
namespace {

// Cycling through 23 letters, which shares no factor with 4096, 8192 or 16384, makes text shifted
// by a whole buffer differ from the right text, so a misplaced block shows. The offset continues
// the cycle over several writes: pattern(2, 22) gives "wa".
std::string pattern(std::size_t size, std::size_t offset = 0) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(static_cast<char>('a' + (offset + i) % 23));
    }
    return text;
}

struct StoreCase {
    const char* name;
    std::vector<std::size_t> writes;  // sizes of the successive writes
};

TEST(CircularOutputStream, KeepsTheLast16384BytesAcrossTheBoundary) {
    const std::vector<StoreCase> cases{
        {"nothing", {}},
        {"one byte", {1}},
        {"one put area", {4096}},
        {"one byte short of full", {16383}},
        {"exactly full", {16384}},
        {"one byte over", {16385}},
        {"20000 bytes in 8192-byte chunks", {8192, 8192, 3616}},
        {"many small writes over the boundary", std::vector<std::size_t>(700, 37)},
        {"far beyond", {100000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CircularOutputStream<char, 16384> stream;
        std::string all;
        for (const std::size_t size : c.writes) {
            const std::string chunk = pattern(size, all.size());
            stream.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            all += chunk;
        }
        // Of 20000 bytes the first 3616 must be gone and the last 16384 kept; up to 16384 nothing
        // is lost.
        const std::string expected = all.size() > 16384 ? all.substr(all.size() - 16384) : all;
        const std::string kept = stream.drain();
        EXPECT_EQ(expected.size(), kept.size());
        EXPECT_TRUE(expected == kept);
        // A drain also empties the store, so a second one right after it finds nothing.
        EXPECT_EQ("", stream.drain()) << "drained once";
    }
}

TEST(CircularOutputStream, CharacterWritesAndFlushReachTheStore) {
    CircularOutputStream<char, 16384> stream;
    stream << "abc" << 'd' << 42;
    stream.flush();
    EXPECT_EQ("abcd42", stream.drain());
    // There is no flush here: drain must also deliver characters that were written but not
    // flushed, and must not repeat what the first drain returned.
    stream << "after";
    EXPECT_EQ("after", stream.drain());
}

} // namespace
} // namespace tray
