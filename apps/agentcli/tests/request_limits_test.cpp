#include "common/request_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace agentcli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr RequestLimits kLimits{300ms, 600ms};

struct Case {
  const char* name;
  std::optional<std::chrono::milliseconds> connectAfter;  // none: never connects
  std::optional<std::chrono::milliseconds> endAfter;      // after connecting; none: never ends
  const char* error;                                      // expected text; nullptr: the answer comes
  std::chrono::milliseconds errorAt;                      // when the error is due
};

TEST(RequestLimits, EachPhaseHasItsOwnLimitAndTheAnswerLimitCountsFromTheConnection) {
  const Case cases[] = {
      {"quick", 0ms, 0ms, nullptr, 0ms},
      {"answer takes longer than the connect limit", 0ms, 450ms, nullptr, 0ms},
      {"late connection, then an answer within its own limit", 150ms, 450ms, nullptr, 0ms},
      {"never connects", std::nullopt, std::nullopt, "GET \"http://a/x\": no connection within 300 ms", 300ms},
      {"connects too late", 450ms, 0ms, "GET \"http://a/x\": no connection within 300 ms", 300ms},
      {"never answers", 0ms, std::nullopt, "GET \"http://a/x\": no complete answer within 600 ms", 600ms},
      {"answers too late", 100ms, 900ms, "GET \"http://a/x\": no complete answer within 600 ms", 700ms},
  };
  // Releases the exchanges still waiting when the test ends.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (const Case& c : cases) {
    auto exchange = [c, released](const std::function<void()>& connected) {
      auto pause = [&](std::optional<std::chrono::milliseconds> d) {
        released.wait_for(d ? *d : std::chrono::milliseconds(10s));
      };
      pause(c.connectAfter);
      connected();
      pause(c.endAfter);
      return HttpResponse{200, "200 OK", "{}"};
    };
    const auto start = Clock::now();
    try {
      HttpResponse response = exchangeWithinLimits(kLimits, "GET \"http://a/x\"", exchange);
      EXPECT_EQ(c.error, nullptr) << c.name;
      EXPECT_EQ(response.body, "{}") << c.name;
    } catch (const RequestTimeout& e) {
      ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error) << c.name;
      EXPECT_FALSE(e.refused());
      // At the limit, not at the end of the exchange.
      const auto waited = Clock::now() - start;
      EXPECT_GE(waited, c.errorAt) << c.name;
      EXPECT_LT(waited, c.errorAt + 200ms) << c.name;
    }
  }
  release.set_value();
}

TEST(RequestLimits, TheExchangesOwnErrorsPassThrough) {
  auto refused = [](const std::function<void()>&) -> HttpResponse {
    throw TransportError("GET \"http://a/x\": refused", true);
  };
  try {
    exchangeWithinLimits(kLimits, "GET \"http://a/x\"", refused);
    ADD_FAILURE() << "no error";
  } catch (const RequestTimeout&) {
    ADD_FAILURE() << "a refusal is no time-out";
  } catch (const TransportError& e) {
    EXPECT_TRUE(e.refused());
  }
  auto unreadable = [](const std::function<void()>& connected) -> HttpResponse {
    connected();
    throw BodyReadError("cut short");
  };
  EXPECT_THROW(exchangeWithinLimits(kLimits, "GET \"http://a/x\"", unreadable), BodyReadError);
}

}  // namespace
}  // namespace agentcli
