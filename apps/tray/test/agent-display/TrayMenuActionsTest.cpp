// "Backup Now", "Cancel Backup" and "Exit" of a running tray.exe, as the agent sees them.
#include "TrayUnderAgentSupport.h"
#include "tray_ids.h"

#include <gtest/gtest.h>

namespace tray::test {
namespace {

using namespace std::chrono_literals;
using agent::test::FakeAgentServer;
using agent::test::FakeResponse;

// Checks the tray's menu commands from both ends: the requests that reach the fake agent and the
// state lines the tray logs. The routes are set before the tray starts, and commands are sent only
// once it has logged Idle. One test takes a backup from its start to its cancel, where the task id
// in the agent's poll answer links the two. The other lets the start fail and follows the state
// machine through WaitingForStatus back to Idle.
TEST(TrayMenuActions, BackupNowPostsTheBackupAndCancelBackupPostsTheCancelOfItsId) {
    TrayRunLock lock;
    InstallationTree tree;
    FakeAgentServer server;
    server.route("GET", "/api/v1/tray", {trayAnswer("7.1")});
    server.route("POST", "/api/v1/backups", {FakeResponse{201, "backup-42"}});
    server.route("POST", "/api/v1/tasks/backup-42/cancel", {FakeResponse{200, "cancelled"}});
    writeWebServerJson(tree.root(), server);

    TrayRun run(tree, L"");
    const HWND window = waitForTrayWindow(run.processId(), 20s);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(waitForOutput(run, "BackupControlStateMachine: Enter: Idle", 20s)) << run.standardOutput();

    sendMenuCommand(window, ID_BACKUP_NOW);
    ASSERT_TRUE(waitFor([&] { return requestCount(server, "POST", "/api/v1/backups") == 1; }, 10s));
    ASSERT_TRUE(waitForOutput(run, "BackupControlStateMachine: Enter: BackingUp", 10s)) << run.standardOutput();

    // The agent reports the backup as running: its id is what a cancel names.
    server.route("GET", "/api/v1/tray", {trayAnswer("7.1", "backup-42")});
    const std::size_t polls = requestCount(server, "GET", "/api/v1/tray");
    // A request can be counted before the tray has handled its answer, so one new poll is not
    // enough. With 5 polls so far the wait ends at 7, by which time an answer naming backup-42 has
    // had its turn.
    ASSERT_TRUE(waitFor([&] { return requestCount(server, "GET", "/api/v1/tray") >= polls + 2; }, 10s));
    sendMenuCommand(window, ID_CANCEL_BACKUP);
    ASSERT_TRUE(waitFor([&] { return requestCount(server, "POST", "/api/v1/tasks/backup-42/cancel") == 1; }, 10s));
    EXPECT_TRUE(waitForOutput(run, "Backup with ID [backup-42] cancelled successfully", 10s)) << run.standardOutput();
    // Still the one start from above: the cancel has not posted another backup.
    EXPECT_EQ(1u, requestCount(server, "POST", "/api/v1/backups"));

    sendMenuCommand(window, IDM_EXIT);
    EXPECT_EQ(std::optional<DWORD>(0), run.waitForExit(10s));
}

TEST(TrayMenuActions, AFailedStartIsLoggedAndTheMachineAsksForTheTaskStatus) {
    TrayRunLock lock;
    InstallationTree tree;
    FakeAgentServer server;
    server.route("GET", "/api/v1/tray", {trayAnswer("7.1")});
    server.route("POST", "/api/v1/backups", {FakeResponse{500, "no"}});
    server.route("GET", "/api/v1/tray/activeTask", {FakeResponse{204, ""}});
    writeWebServerJson(tree.root(), server);

    TrayRun run(tree, L"");
    const HWND window = waitForTrayWindow(run.processId(), 20s);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(waitForOutput(run, "BackupControlStateMachine: Enter: Idle", 20s)) << run.standardOutput();
    sendMenuCommand(window, ID_BACKUP_NOW);
    ASSERT_TRUE(waitForError(run, "Warning: Failed to start backup: ", 10s)) << run.standardError();
    EXPECT_TRUE(waitFor([&] { return requestCount(server, "GET", "/api/v1/tray/activeTask") >= 1; }, 10s))
        << "the machine asks for the task status";
    // A short limit is enough, as the request for the status has already been waited for.
    EXPECT_TRUE(waitForOutput(run, "BackupControlStateMachine: Enter: WaitingForStatus", 1s));
    // The periodic poll reports no task: "Backup Now" is allowed again, and works again.
    ASSERT_TRUE(waitFor(
        [&] {
            // One snapshot for both searches, so their positions belong to the same text.
            const std::string out = run.standardOutput();
            // Idle was already logged at the start, so finding it proves nothing; its last entry
            // must come after the first WaitingForStatus. While that state is not in the text,
            // find gives npos, the largest value, and the wait goes on.
            return out.rfind("Enter: Idle") > out.find("Enter: WaitingForStatus");
        },
        10s))
        << run.standardOutput();
    sendMenuCommand(window, ID_BACKUP_NOW);
    // The failed first attempt counts too, hence 2. The route still answers 500, so only the
    // sending of the request is checked here.
    EXPECT_TRUE(waitFor([&] { return requestCount(server, "POST", "/api/v1/backups") == 2; }, 10s));
}

} // namespace
} // namespace tray::test
