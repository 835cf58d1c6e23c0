/*
 * Checks WmTimer against real time on a message-only window. Each test counts ticks in a local
 * variable captured by the timer's callback and pumps the thread's messages so that ticks can be
 * delivered. pumpUntil() waits for something that must happen, while pumpFor() gives something
 * unwanted time to show up. Timer and test share one thread, so the counters need no locking.
 */
#include "TrayTestSupport.h"

#include "window/MessageOnlyWindow.h"
#include "window/WmTimer.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tray {
namespace {

using namespace std::chrono_literals;
using test::StreamCapture;

// Runs the thread's message loop until the condition holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The condition is tested before the clock, so a condition that already holds succeeds
        // even with a limit of zero.
        if (std::chrono::steady_clock::now() > end) return false;
        // With no handles to wait for, this returns on new input or after 10 ms, so the loop
        // neither spins nor oversleeps its deadline.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        test::pumpPending();
    }
    return true;
}

void pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

struct TimerTest : ::testing::Test {
    MessageOnlyWindow window{HWND_MESSAGE, "TrayTimerTest"};
};

TEST_F(TimerTest, OneShotTimerFiresOnceAfterEachStart) {
    int ticks = 0;
    WmTimer timer(window, 20ms, [&] { ++ticks; }, false);
    pumpFor(100ms);
    EXPECT_EQ(ticks, 0) << "constructed timers do not run";

    timer.startTimer();
    ASSERT_TRUE(pumpUntil([&] { return ticks == 1; }));
    pumpFor(150ms);
    EXPECT_EQ(ticks, 1);

    timer.startTimer();
    ASSERT_TRUE(pumpUntil([&] { return ticks == 2; }));
    pumpFor(150ms);
    EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, SecondStartBeforeTheTickRestartsTheInterval) {
    int ticks = 0;
    WmTimer timer(window, 300ms, [&] { ++ticks; }, false);
    timer.startTimer();
    pumpFor(200ms);
    timer.startTimer();
    pumpFor(200ms);
    EXPECT_EQ(ticks, 0) << "400 ms after the first start, 200 ms after the restart";
    ASSERT_TRUE(pumpUntil([&] { return ticks == 1; }));
}

TEST_F(TimerTest, StoppedTimerDoesNotFireAndIntervalChangesAtTheNextStart) {
    int ticks = 0;
    WmTimer timer(window, 20ms, [&] { ++ticks; }, true);
    timer.startTimer();
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 2; }));
    timer.stopTimer();
    // The count is saved because the wait asks for at least two ticks, and one pump may deliver
    // more.
    const int stoppedAt = ticks;
    pumpFor(100ms);
    EXPECT_EQ(ticks, stoppedAt);

    timer.setInterval(400ms);
    timer.startTimer();
    // 200 ms is ten of the old intervals but only half of the new one.
    pumpFor(200ms);
    EXPECT_EQ(ticks, stoppedAt);
    ASSERT_TRUE(pumpUntil([&] { return ticks == stoppedAt + 1; }));
}

TEST_F(TimerTest, TwoTimersOnOneWindowSeeOnlyTheirOwnTicks) {
    int fast = 0, slow = 0;
    WmTimer fastTimer(window, 10ms, [&] { ++fast; }, true);
    WmTimer slowTimer(window, 10ms, [&] { ++slow; }, false);
    fastTimer.startTimer();
    slowTimer.startTimer();
    ASSERT_TRUE(pumpUntil([&] { return fast >= 5; }));
    EXPECT_EQ(slow, 1);
}

TEST_F(TimerTest, RepeatingTimerWhoseCallbackThrowsIsReportedAndKeepsRunning) {
    int ticks = 0;
    WmTimer timer(window, 10ms, [&] {
        ++ticks;
        throw Poco::TimeoutException("tick failed");
    }, true);
    StreamCapture errors;
    timer.startTimer();
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 3; }));
    timer.stopTimer();
    std::string expected;
    // Built from the actual count, which may have passed 3 before the timer was stopped.
    for (int i = 0; i < ticks; ++i) expected += "Poco Timeout: tick failed\n";
    EXPECT_EQ(errors.text(), expected);
}

TEST_F(TimerTest, DestroyedTimerNeverFires) {
    int ticks = 0;
    {
        WmTimer timer(window, 10ms, [&] { ++ticks; }, true);
        timer.startTimer();
    }
    pumpFor(100ms);
    EXPECT_EQ(ticks, 0);
}

} // namespace
} // namespace tray
