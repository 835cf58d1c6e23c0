// The whole tray as a user meets it: tray.exe under Wine with its icon in the notification
// area, the fake agent web server behind it and the fake console as the agent's console.
// Each scenario checks the tray's own log, what the agent was asked and which processes
// were started.
#include "agent-display/ScenarioSupport.h"

#include <gtest/gtest.h>

namespace tray::test {
namespace {

// Shows the consoles alive now as direct children of this tray, whereas consoleStarts() also lists
// those that have ended. The tests use both to tell "started once" from "running once".
std::vector<ProcessEntry> consoles(DWORD trayProcess) {
    std::vector<ProcessEntry> found;
    for (const auto& child : childProcesses(trayProcess)) {
        if (child.exeFile == L"javaw.exe") found.push_back(child);
    }
    return found;
}

// Without -min the start itself asks for the console. The test checks the order in the log first
// and then that further polls leave it at one console.
TEST(Scenario, StartWithoutOptionsWhileTheAgentAnswersShowsOnlineAndStartsTheConsoleOnceAfterTheFirstPoll) {
    Scenario scenario;
    scenario.agentReports(agentStatus());
    const StartedTray tray = startTray(scenario, L"-log");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);
    ASSERT_TRUE(eventually([&] { return scenario.consoleStarts().size() == 1; })) << report(scenario);
    const std::string log = scenario.trayLog();
    // The request of the own start waited for the first answer of the agent: the console
    // was launched when that answer reached the tray.
    const auto present = log.find("BackupControlStateMachine: Enter: ServicePresent");
    // Must hold before the comparison below, which needs a real position.
    ASSERT_NE(present, std::string::npos) << report(scenario);
    // A missing launch line would compare as greater too, since npos is the largest value; the
    // count of exactly one launch line further down rules that out.
    EXPECT_GT(log.find("Launching process with command: "), present) << report(scenario);
    EXPECT_GE(scenario.polls(), 1u);
    // Two more polls give a wrong second launch the chance to happen before the starts are counted
    // again.
    ASSERT_TRUE(scenario.waitForPolls(2));
    EXPECT_EQ(1u, scenario.consoleStarts().size()) << "a later poll started a second console";
    EXPECT_EQ(1u, occurrences(scenario.trayLog(), "Launching process with command: ")) << report(scenario);
    const auto children = consoles(tray.run->processId());
    // Stops the test unless there is exactly one child, so that index 0 below is valid.
    ASSERT_EQ(1u, children.size());
    // The record and the system's process list must name the same process, which shows that the
    // tray itself started the recorded console.
    EXPECT_EQ(scenario.consoleStarts()[0].processId, children[0].processId);
}

TEST(Scenario, StartWithoutOptionsWhileTheAgentIsDownStartsNoConsoleAlsoWhenTheAgentReturns) {
    Scenario scenario;
    // The answer is prepared before the server refuses connections, so it is ready as soon as
    // accept() is called.
    scenario.agentReports(agentStatus());
    scenario.agent().refuse();
    const StartedTray tray = startTray(scenario, L"-log");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    // Makes sure that a poll has really failed before the agent returns; otherwise this would be
    // an ordinary online start.
    ASSERT_TRUE(eventually([&] { return scenario.trayErrors().find("Connection refused") != std::string::npos; }))
        << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Service offline")) << report(scenario);

    scenario.agent().accept();
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);
    // The tray is online by now, and two more polls leave time for a belated launch to show up.
    ASSERT_TRUE(scenario.waitForPolls(2));
    EXPECT_TRUE(scenario.consoleStarts().empty()) << report(scenario);
    EXPECT_TRUE(consoles(tray.run->processId()).empty());
    EXPECT_EQ(0u, occurrences(scenario.trayLog(), "Launching process")) << report(scenario);
}

TEST(Scenario, ABackupReportedActiveAnimatesTheIconUntilNoTaskIsReported) {
    Scenario scenario;
    const StartedTray tray = startOnline(scenario, L"-log -min");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);
    // The reference for the later counts: a still icon has no changes, so those seen during the
    // backup come from the animation.
    EXPECT_EQ(0, pictureChanges(tray.window, kWatch));

    scenario.agentReports(withActiveBackup(agentStatus(), "b-1"));
    ASSERT_TRUE(waitForToolTip(tray.window, "Backup in progress")) << report(scenario);
    ASSERT_TRUE(scenario.waitForLog("Enter: IconAnimated")) << report(scenario);
    // Frames of 200 ms give about 10 changes in the 2000 ms watched; asking for 4 leaves room for
    // a slow machine.
    EXPECT_GE(pictureChanges(tray.window, kWatch), 4) << "no animation";
    EXPECT_NE(scenario.trayLog().find("Enter: TaskInProgress"), std::string::npos);

    scenario.agentReports(agentStatus());
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);
    // The end of the animation has to be logged before the pictures are counted, or its last
    // frames would be taken for a running animation.
    ASSERT_TRUE(scenario.waitForLog("Exit: IconAnimated")) << report(scenario);
    EXPECT_EQ(0, pictureChanges(tray.window, kWatch)) << "the animation goes on";
    EXPECT_NE(scenario.trayLog().find("Exit: TaskInProgress"), std::string::npos);
    EXPECT_TRUE(scenario.consoleStarts().empty()) << "-min opens no console";
}

TEST(Scenario, AFreshAgentNotificationGivesExactlyOneBalloonOverSeveralPolls) {
    Scenario scenario;
    const StartedTray tray = startOnline(scenario, L"-log -min");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);

    // nowMs() is called once, so every poll delivers the same timestamp and message, and the tray
    // has to recognise the repetition.
    scenario.agentReports(withNotification(agentStatus(), nowMs(), "Disk almost full"));
    ASSERT_TRUE(scenario.waitForPolls(1));
    const std::size_t before = scenario.polls();
    // The notification area shows a balloon 2 s after it was asked for, for at least 10 s.
    EXPECT_EQ(1u, balloonsShown(tray.window, 14s)) << report(scenario);
    // One balloon proves something only if the notification really came again, so at least five
    // further polls must fall into the time watched.
    EXPECT_GE(scenario.polls() - before, 5u) << "the same notification came with several polls";
}

TEST(Scenario, BackupNowAndCancelBackupFromTheMenuSendTheirRequests) {
    Scenario scenario;
    // The body "b-7" is the id of the new backup, and the cancel route below carries the same id
    // in its path. Both routes exist before the tray starts, so the menu's requests find their
    // answers.
    scenario.agent().route("POST", "/api/v1/backups", {agent::test::FakeResponse{200, "b-7"}});
    scenario.agent().route("POST", "/api/v1/tasks/b-7/cancel", {agent::test::FakeResponse{200, "{}"}});
    const StartedTray tray = startOnline(scenario, L"-log -min");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);
    // The tool tip alone does not show that the backup control is ready, so the menu is used only
    // after its own state has been logged.
    ASSERT_TRUE(scenario.waitForLog("BackupControlStateMachine: Enter: Idle")) << report(scenario);

    // Open, Backup Now, Cancel Backup, separator, Exit.
    ASSERT_TRUE(chooseFromContextMenu(tray.window, 2)) << "Backup Now was not enabled" << report(scenario);
    ASSERT_TRUE(eventually([&] { return scenario.requests("POST", "/api/v1/backups").size() == 1; }))
        << report(scenario);

    // The fake agent does not turn the accepted request into a running task; the test has to
    // report it, with the id that was handed out.
    scenario.agentReports(withActiveBackup(agentStatus(), "b-7"));
    ASSERT_TRUE(waitForToolTip(tray.window, "Backup in progress")) << report(scenario);
    // Cancel Backup is chosen only after the tray has logged that it is backing up.
    ASSERT_TRUE(scenario.waitForLog("BackupControlStateMachine: Enter: BackingUp")) << report(scenario);
    ASSERT_TRUE(chooseFromContextMenu(tray.window, 3)) << "Cancel Backup was not enabled" << report(scenario);
    ASSERT_TRUE(eventually([&] { return scenario.requests("POST", "/api/v1/tasks/b-7/cancel").size() == 1; }))
        << report(scenario);
    EXPECT_TRUE(scenario.waitForLog("Backup with ID [b-7] cancelled successfully")) << report(scenario);
    // Counted again at the end, so that cancelling is shown not to send another backup request.
    EXPECT_EQ(1u, scenario.requests("POST", "/api/v1/backups").size());
}

TEST(Scenario, ASecondStartWithCloseEndsTheConsoleAndTheRunningTrayWithExitCode0) {
    Scenario scenario;
    // No -min here, so this tray opens a console, which the closing start then has to end.
    const StartedTray tray = startOnline(scenario, L"-log");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(eventually([&] { return scenario.consoleStarts().size() == 1; })) << report(scenario);
    const DWORD console = scenario.consoleStarts()[0].processId;
    // Without a console running now, the check below that it is gone would prove nothing.
    ASSERT_TRUE(processRunning(console));

    const auto second = scenario.startTray(L"-close");
    // The second process must end by itself with 0, and only then is the first one awaited, each
    // with its own time limit.
    EXPECT_EQ(second->waitForExit(kPatience), 0u) << second->standardError();
    EXPECT_EQ(tray.run->waitForExit(kPatience), 0u) << report(scenario);
    // The console's end was reported before the tray quit: its exit line is in the log.
    EXPECT_EQ(1u, occurrences(scenario.trayErrors(), "UI exited successfully")) << report(scenario);
    EXPECT_FALSE(processRunning(console)) << "the console outlived the tray";
    // The closing start must hand its request over and leave no process of its own behind.
    EXPECT_TRUE(childProcesses(second->processId()).empty());
    // Exit code 0 alone would not show that the running tray was reached, so the messages for a
    // missing or silent one must be absent as well.
    EXPECT_EQ(std::string::npos, second->standardError().find("Other window was not found")) << second->standardError();
    EXPECT_EQ(std::string::npos, second->standardError().find("did not answer")) << second->standardError();
}

// Starts the program twice more: the second start has to open the console in the running tray, the
// third has to find it already open.
TEST(Scenario, ASecondStartWithoutOptionsOpensTheConsoleInTheRunningTrayAndEnds) {
    Scenario scenario;
    const StartedTray tray = startOnline(scenario, L"-log -min");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);
    EXPECT_TRUE(scenario.consoleStarts().empty());

    const auto second = scenario.startTray(L"");
    EXPECT_EQ(second->waitForExit(kPatience), 0u) << second->standardError();
    // The console must be a child of the first tray, not of the second process that asked for it.
    ASSERT_TRUE(eventually([&] { return consoles(tray.run->processId()).size() == 1; })) << report(scenario);
    // The console shows its window only a while after its start; until then there is nothing
    // to bring to the front.
    ASSERT_TRUE(eventually([&] {
        const auto running = consoles(tray.run->processId());
        return running.size() == 1 && consoleWindow(running[0].processId) != nullptr;
    })) << report(scenario);

    // Once more: the console runs, so it is brought to the front instead of started again.
    const auto third = scenario.startTray(L"");
    EXPECT_EQ(third->waitForExit(kPatience), 0u) << third->standardError();
    // Watched for 3 s instead of checked once, because a wrong second console would appear only
    // some time after the third process has ended.
    EXPECT_TRUE(throughout([&] { return scenario.consoleStarts().size() == 1; }, 3s)) << report(scenario);
    EXPECT_EQ(1u, consoles(tray.run->processId()).size());
    // A wait of 0 ms only looks: no value means that the tray is still running.
    EXPECT_FALSE(tray.run->waitForExit(0ms).has_value()) << "the running tray ended";
    // The absence of this message shows that the tray found the console's window when it was asked
    // to bring it forward.
    EXPECT_EQ(0u, occurrences(scenario.trayErrors(), "Could not find window handle")) << report(scenario);
}

TEST(Scenario, ANewAgentVersionStartsTheUpgradedTrayOnceAndTheOldOneQuitsWith0) {
    Scenario scenario;
    // Has to be in place before the agent reports the new version, since the tray may start the
    // upgrade at once.
    scenario.nameUpgradedTray(L"newtray.exe");
    const StartedTray tray = startOnline(scenario, L"-log -min");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Service online")) << report(scenario);
    // At least one more poll with the default version 7.1 passes first, so that 7.2 reaches the
    // tray as a change and not as its first answer.
    ASSERT_TRUE(scenario.waitForPolls(1));
    EXPECT_TRUE(scenario.consoleStarts().empty());

    scenario.agentReports(agentStatus("7.2"));
    EXPECT_EQ(tray.run->waitForExit(kPatience), 0u) << report(scenario);
    EXPECT_NE(scenario.trayLog().find("Installed application path at this instant: "), std::string::npos)
        << report(scenario);
    // The upgraded tray is the fake console program under another name, so its start is read from
    // the same record.
    ASSERT_TRUE(eventually([&] { return scenario.consoleStarts().size() == 1; })) << report(scenario);
    const ConsoleStart upgraded = scenario.consoleStarts()[0];
    EXPECT_NE(upgraded.commandLine.find("newtray.exe"), std::string::npos) << upgraded.commandLine;
    // Limits the count to 4 so that longer lists pass: 6 arguments compare as 4, while 2 fail and
    // show the real number. The iterator arithmetic below needs at least four.
    ASSERT_EQ(4u, upgraded.args.size() >= 4 ? 4u : upgraded.args.size()) << upgraded.commandLine;
    const std::vector<std::string> last4(upgraded.args.end() - 4, upgraded.args.end());
    // Only the order at the end of the list matters. last4[1], which follows -qor_dir, is not
    // compared.
    EXPECT_EQ("-qor_dir", last4[0]);
    EXPECT_EQ("-min", last4[2]);
    EXPECT_EQ("-nosplash", last4[3]);
    // Two more seconds at one start show that the upgrade is not launched again.
    EXPECT_TRUE(throughout([&] { return scenario.consoleStarts().size() == 1; }, 2s));
}

TEST(Scenario, TheAgentStoppingDuringATaskShowsOfflineAndStopsTheAnimation) {
    Scenario scenario;
    // The task is already active at the first poll, so the tray has to begin the animation right
    // from its start.
    scenario.agentReports(withActiveBackup(agentStatus(), "b-3"));
    const StartedTray tray = startTray(scenario, L"-log -min");
    ASSERT_NE(tray.window, nullptr) << report(scenario);
    ASSERT_TRUE(waitForToolTip(tray.window, "Backup in progress")) << report(scenario);
    ASSERT_TRUE(scenario.waitForLog("Enter: IconAnimated")) << report(scenario);
    EXPECT_GE(pictureChanges(tray.window, kWatch), 4) << "no animation";

    // The agent never reports the end of the task here; the failing connection alone has to stop
    // the animation.
    scenario.agent().refuse();
    ASSERT_TRUE(waitForToolTip(tray.window, "Service offline")) << report(scenario);
    ASSERT_TRUE(scenario.waitForLog("Exit: IconAnimated")) << report(scenario);
    EXPECT_EQ(0, pictureChanges(tray.window, kWatch)) << "the animation goes on";
    // One copy of the log serves both checks, so the positions compared below belong to the same
    // text.
    const std::string log = scenario.trayLog();
    EXPECT_NE(log.find("Exit: TaskInProgress"), std::string::npos) << report(scenario);
    // The task must be left before the tray enters the disconnected state. rfind takes the last
    // such entry, so one logged before the task began does not count.
    EXPECT_LT(log.find("Exit: TaskInProgress"), log.rfind("Enter: QorNotConnected")) << report(scenario);
}

} // namespace
} // namespace tray::test
