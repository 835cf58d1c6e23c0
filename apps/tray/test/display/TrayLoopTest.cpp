// tray.exe with its hidden top-level window (needs an X display under Wine).
#include "support/TrayUnderTest.h"

#include <gtest/gtest.h>

#include <thread>

namespace tray::test {
namespace {

using namespace std::chrono_literals;

TEST(TrayLoop, RunsUntilAnotherProcessClosesItsWindowThenEndsCleanlyWithExitCode0) {
    TrayRunLock lock;
    InstallationTree tree;
    TrayRun run(tree, L"-log");
    const HWND window = waitForTrayWindow(run.processId(), 20s);
    ASSERT_NE(window, nullptr) << "no top-level window QorTrayMessageWindow_*";
    EXPECT_FALSE(run.waitForExit(1s).has_value()) << "the loop runs until asked to quit";

    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(run.waitForExit(20s), 0u);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(tree.errorReports().empty());

    const std::string prefix = "tray." + localDateText() + ".0.";
    const std::string out = readWholeFile(tree.workFolder() / (prefix + "cout"));
    EXPECT_EQ(out.rfind("Installation GUID for this instance is: ", 0), 0u) << out;
    EXPECT_NE(out.find("\r\nWM_CLOSE received: quitting\r\n"), std::string::npos) << out;
    // Nothing went wrong on the way down: no error line at all.
    EXPECT_EQ(readWholeFile(tree.workFolder() / (prefix + "cerr")).find("xception"), std::string::npos);
}

} // namespace
} // namespace tray::test
