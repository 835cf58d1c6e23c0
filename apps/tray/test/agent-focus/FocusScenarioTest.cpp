// A scenario that moves the desktop's foreground window and checks who holds it. The
// foreground is one for the whole desktop, which every display test shares, so this program
// runs while no other test runs (see the tray's CMakeLists.txt).
#include "agent-display/ScenarioSupport.h"

#include <gtest/gtest.h>

namespace tray::test {
namespace {

// Each way the console gets the focus ends the blink of a failure seen without it: the start
// of the console, the user bringing the running console to the front (found by the tray's
// check every second), and "Open" for a running console (a second start), which focuses it.
TEST(Scenario, AFailedBackupSeenWithoutTheConsoleBlinksUntilTheConsoleHasTheFocus) {
    Scenario scenario;
    const StartedTray tray = startOnline(scenario, L"-log -min");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);
    // Another program's window in front: the console, once it runs, is behind it.
    const HWND inFront = CreateWindowExW(0, L"STATIC", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 200, 100,
                                         nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(inFront, nullptr);
    const auto blinksFor = [&](const std::string& failureId) {
        SetForegroundWindow(inFront);
        const std::size_t before = occurrences(scenario.trayLog(), "Enter: BackupFailureNeedsAttention");
        scenario.agentReports(withFailedBackup(agentStatus(), failureId));
        return eventually([&] {
                   return occurrences(scenario.trayLog(), "Enter: BackupFailureNeedsAttention") == before + 1;
               }) &&
               pictureChanges(tray.window, kWatch) >= 2;
    };
    const auto blinkEnded = [&](std::size_t attended) {
        return eventually([&] { return occurrences(scenario.trayLog(), "Exit: BackupFailureNeedsAttention") == attended; }) &&
               eventually([&] {
                   return occurrences(scenario.trayLog(), "BackupFailureStateMachine: Enter: BackupFailureIsAttended") ==
                          attended;
               }) &&
               pictureChanges(tray.window, kWatch) == 0;
    };

    // The console's start.
    ASSERT_TRUE(blinksFor("f-1")) << "no blink" << report(scenario);
    EXPECT_NE(scenario.trayLog().find("EvaluatingUiFocus: [!]uiHasFocus"), std::string::npos) << report(scenario);
    EXPECT_TRUE(waitForToolTip(tray.window, "Last backup failed")) << report(scenario);
    const auto opener = scenario.startTray(L"");
    EXPECT_EQ(opener->waitForExit(kPatience), 0u) << opener->standardError();
    ASSERT_TRUE(eventually([&] { return scenario.consoleStarts().size() == 1; })) << report(scenario);
    EXPECT_TRUE(blinkEnded(1)) << "the blink goes on" << report(scenario);
    const DWORD console = scenario.consoleStarts()[0].processId;
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] { return (window = consoleWindow(console)) != nullptr; })) << report(scenario);

    // The user brings the running console to the front.
    ASSERT_TRUE(blinksFor("f-2")) << "no blink" << report(scenario);
    ASSERT_FALSE(consoleHasTheFocus(console));
    SetForegroundWindow(window);
    ASSERT_TRUE(eventually([&] { return consoleHasTheFocus(console); })) << "the console did not come to the front";
    EXPECT_TRUE(blinkEnded(2)) << "the blink goes on" << report(scenario);

    // "Open" while the console runs brings it to the front, and the focus ends the blink at
    // once: while the agent takes 15 s over its answer, which is when the check of every
    // second would be heard.
    ASSERT_TRUE(blinksFor("f-3")) << "no blink" << report(scenario);
    ASSERT_FALSE(consoleHasTheFocus(console));
    agent::test::FakeResponse slowAnswer = agent::test::jsonResponse(200, withFailedBackup(agentStatus(), "f-3"));
    slowAnswer.delay_ms = 15000;
    scenario.agent().route("GET", "/api/v1/tray", {slowAnswer});
    ASSERT_TRUE(scenario.waitForPolls(1));
    const std::size_t activationsBeforeOpen = scenario.consoleActivations(console);
    const auto focuser = scenario.startTray(L"");
    EXPECT_EQ(focuser->waitForExit(kPatience), 0u) << focuser->standardError();
    EXPECT_TRUE(eventually([&] { return occurrences(scenario.trayLog(), "Exit: BackupFailureNeedsAttention") == 3; },
                           10s))
        << "the focus did not end the blink before the next answer" << report(scenario);
    scenario.agentReports(withFailedBackup(agentStatus(), "f-3"));
    EXPECT_TRUE(blinkEnded(3)) << "the blink goes on" << report(scenario);
    // Other windows (the tray's, the second start's) may take the front since: what counts
    // is that "Open" brought the console there.
    EXPECT_GT(scenario.consoleActivations(console), activationsBeforeOpen) << "Open did not bring the console to the front";

    EXPECT_EQ(1u, scenario.consoleStarts().size()) << "the focus came from a second console" << report(scenario);
    // The failure is still reported: its tool tip stays, the online picture is back.
    EXPECT_TRUE(waitForToolTip(tray.window, "Last backup failed")) << report(scenario);
    DestroyWindow(inFront);
}

} // namespace
} // namespace tray::test
