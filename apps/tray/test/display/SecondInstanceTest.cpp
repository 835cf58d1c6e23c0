// A second tray.exe of the same installation hands its command line to the first.
#include "support/TrayUnderTest.h"

#include <gtest/gtest.h>

#include <thread>

namespace tray::test {
namespace {

using namespace std::chrono_literals;

// Polls a run's standard output until it holds the text.
bool waitForOutput(const TrayRun& run, const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (run.standardOutput().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(SecondInstance, HandsItsCommandLineToTheRunningTrayAndEndsWithExitCode0) {
    TrayRunLock lock;
    InstallationTree tree;
    TrayRun first(tree, L"");
    const HWND window = waitForTrayWindow(first.processId(), 20s);
    ASSERT_NE(window, nullptr) << "the first tray shows no window";

    // Arguments with a quoted space and a character outside ASCII travel as UTF-8: text
    // that is not UTF-8 would be refused, and nothing would be evaluated.
    const std::wstring arguments = L"\"two words\" Z\u00FCrich -backup-silent";
    TrayRun second(tree, arguments);
    ASSERT_EQ(second.waitForExit(20s), 0u) << second.standardError();

    // The running tray evaluates the handed-over command line as its own.
    EXPECT_TRUE(waitForOutput(first, "Silent backup command received via command line\r\n", 5s))
        << first.standardOutput();
    EXPECT_NE(first.standardOutput().find("Received intertray event\r\n"), std::string::npos);

    // The second start probed windows until the first one answered with the message number.
    const std::string out = second.standardOutput();
    const auto last = out.rfind("Sending message to window handle ");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_EQ(out.find(" Result: 0\r\n", last), std::string::npos) << out;
    EXPECT_EQ(second.standardError().find("Other window was not found"), std::string::npos);
    EXPECT_TRUE(tree.errorReports().empty());

    // The first keeps running and still closes cleanly.
    EXPECT_FALSE(first.waitForExit(500ms).has_value());
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(first.waitForExit(20s), 0u);
}

TEST(SecondInstance, AfterTheFirstEndsTheNextStartRunsItself) {
    TrayRunLock lock;
    InstallationTree tree;
    {
        TrayRun first(tree, L"");
        const HWND window = waitForTrayWindow(first.processId(), 20s);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
        ASSERT_EQ(first.waitForExit(20s), 0u);
    }
    TrayRun next(tree, L"");
    const HWND window = waitForTrayWindow(next.processId(), 20s);
    ASSERT_NE(window, nullptr) << "the mutex outlived the first tray";
    EXPECT_FALSE(next.waitForExit(500ms).has_value());
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(next.waitForExit(20s), 0u);
}

} // namespace
} // namespace tray::test
