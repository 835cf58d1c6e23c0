#include "common/request_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace agentcli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each answer of the cases below comes at least kRoom before its limit, and an error may
// come up to kRoom after its own: a thread that a loaded machine wakes seconds late still
// lands on the right side. A limit that is not kept shows all the same: the late exchanges
// end only when the test releases them, long after kRoom has passed.
constexpr auto kRoom = 2s;
constexpr RequestLimits kLimits{5s, 8s};
// Long past every limit: an exchange that ends then shows that its limit was not kept.
constexpr auto kTooLate = 60s;

struct Case {
  const char* name;
  std::optional<std::chrono::milliseconds> connectAfter;  // none: never connects
  std::optional<std::chrono::milliseconds> endAfter;      // after connecting; none: never ends
  const char* error;                                      // expected text; nullptr: the answer comes
  std::chrono::milliseconds errorAt;                      // when the error is due
};

struct Outcome {
  std::string error;  // empty: the answer came
  bool refused = false;
  bool connected = false;
  std::string body;
  Clock::duration waited{};
};

TEST(RequestLimits, EachPhaseHasItsOwnLimitAndTheAnswerLimitCountsFromTheConnection) {
  const Case cases[] = {
      {"quick", 0ms, 0ms, nullptr, 0ms},
      // Past the connect limit by 1 s, within the answer limit by kRoom.
      {"answer takes longer than the connect limit", 0ms, 6s, nullptr, 0ms},
      // Within each limit by kRoom, 1 s past the answer limit if it counted from the start.
      {"late connection, then an answer within its own limit", 3s, 6s, nullptr, 0ms},
      {"never connects", std::nullopt, std::nullopt, "GET \"http://a/x\": no connection within 5 s", 5s},
      {"connects too late", kTooLate, 0ms, "GET \"http://a/x\": no connection within 5 s", 5s},
      {"never answers", 0ms, std::nullopt, "GET \"http://a/x\": no complete answer within 8 s", 8s},
      // Due 1 s later than if the answer limit counted from the start.
      {"answers too late", 1s, kTooLate, "GET \"http://a/x\": no complete answer within 8 s", 9s},
  };
  // Releases the exchanges still waiting when the test ends.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The cases run side by side, so that the test takes as long as its longest case.
  const auto start = Clock::now();
  std::vector<std::future<Outcome>> outcomes;
  for (const Case& c : cases) {
    auto exchange = [c, released](const std::function<void()>& connected) {
      auto pause = [&](std::optional<std::chrono::milliseconds> d) {
        if (d) {
          released.wait_for(*d);
        } else {
          released.wait();
        }
      };
      pause(c.connectAfter);
      connected();
      pause(c.endAfter);
      return HttpResponse{200, "200 OK", "{}"};
    };
    outcomes.push_back(std::async(std::launch::async, [exchange] {
      Outcome outcome;
      const auto begun = Clock::now();
      try {
        outcome.body = exchangeWithinLimits(kLimits, "GET \"http://a/x\"", exchange).body;
      } catch (const RequestTimeout& e) {
        outcome.error = e.what();
        outcome.refused = e.refused();
        outcome.connected = e.connected();
      }
      outcome.waited = Clock::now() - begun;
      return outcome;
    }));
  }
  // An error is due at its limit, not at the end of the exchange: one still missing kRoom
  // after its limit waits for an exchange that would end only when released.
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const Case& c = cases[i];
    if (c.error && outcomes[i].wait_until(start + c.errorAt + kRoom) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": no error within " << std::chrono::duration_cast<std::chrono::seconds>(kRoom).count()
                    << " s after its limit";
    }
  }
  release.set_value();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const Case& c = cases[i];
    const Outcome outcome = outcomes[i].get();
    if (!c.error) {
      EXPECT_EQ(outcome.error, "") << c.name;
      EXPECT_EQ(outcome.body, "{}") << c.name;
      continue;
    }
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_FALSE(outcome.refused) << c.name;
    // Only a request cut while its answer was awaited may have reached the other side.
    EXPECT_EQ(outcome.connected, std::string(c.error).find("no complete answer") != std::string::npos) << c.name;
    EXPECT_GE(outcome.waited, c.errorAt) << c.name;
  }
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
