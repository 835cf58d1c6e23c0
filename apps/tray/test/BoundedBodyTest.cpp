#include "session/BoundedBody.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

namespace tray {
namespace {

// A connection's body stream that delivers `text` and then fails as a timed-out read does.
class FailingSource final : public std::streambuf {
public:
    explicit FailingSource(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    int_type underflow() override { throw Poco::TimeoutException("the agent did not answer within 5 ms"); }

private:
    std::string text_;
};

TEST(BoundedBody, ReadsUpToTheLimitAndTellsAnAnswerBeyondItFromAFailingConnection) {
    struct Case {
        const char* name;
        std::string body;
        std::int64_t limit;
        bool failsAfterBody;
        std::string read;      // what a handler reading to the end sees: at most the limit
        bool reusable;         // drain: the connection can carry the next answer
        bool exceeded;
        bool failed;
    };
    const Case cases[] = {
        {"empty", "", 0, false, "", true, false, false},
        {"exactly the limit", "abc", 3, false, "abc", true, false, false},
        {"one byte beyond", "abcd", 3, false, "abc", false, true, false},
        {"far beyond, across buffers", std::string(20000, 'x'), 10000, false, std::string(10000, 'x'), false, true,
         false},
        {"within, across buffers", std::string(20000, 'y'), 20000, false, std::string(20000, 'y'), true, false, false},
        // What came before the failure may be lost with it: the answer fails either way.
        {"connection fails", "ab", 10, true, "", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream plain(c.body);
        FailingSource failing(c.body);
        std::istream failingStream(&failing);
        BoundedBody bounded(c.failsAfterBody ? failingStream : plain, c.limit);
        std::istream body(&bounded);
        const std::string read{std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>()};
        EXPECT_EQ(c.read.size(), read.size());
        EXPECT_EQ(c.read, read);
        EXPECT_EQ(c.reusable, bounded.drain());
        EXPECT_EQ(c.exceeded, bounded.exceeded());
        EXPECT_EQ(c.failed, static_cast<bool>(bounded.failure()));
    }
}

TEST(BoundedBody, WhatAHandlerLeavesUnreadIsDrainedWithinTheLimit) {
    std::istringstream source(R"({"version": "7.1"}   )" + std::string(100, '\n'));
    BoundedBody bounded(source, 1000);
    std::istream body(&bounded);
    std::string first;
    body >> first;
    EXPECT_EQ(R"({"version":)", first);
    EXPECT_TRUE(bounded.drain());
    EXPECT_EQ(std::char_traits<char>::eof(), body.peek());
}

} // namespace
} // namespace tray
