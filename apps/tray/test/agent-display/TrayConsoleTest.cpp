// The agent's console as a running tray.exe starts, focuses, reports and ends it, with the
// fake console program in the installation's Java runtime.
#include "ConsoleTestSupport.h"
#include "TrayUnderAgentSupport.h"
#include "config/Utf8.h"
#include "tray_ids.h"

#include <gtest/gtest.h>

namespace tray::test {
namespace {

using namespace std::chrono_literals;
using agent::test::FakeAgentServer;

// Drives a running tray.exe through its window messages and watches the fake console from outside:
// through the record file it writes, its process id and the tray's own output. The fixture
// prepares the installation, the agent's answer and the record path before a test creates its
// TrayRun, because a process takes its environment when it is created. Each test then waits for
// the Idle line before sending a command. One test follows a console that keeps running until the
// tray ends, the other a console that ends by itself with an error.
class TrayConsole : public ::testing::Test {
protected:
    TrayConsole() {
        installFakeConsole(tree.root());
        server.route("GET", "/api/v1/tray", {trayAnswer("7.1")});
        writeWebServerJson(tree.root(), server);
    }
    std::vector<ConsoleRecord> records() const { return readConsoleRecords(recordFile); }

    TrayRunLock lock;
    InstallationTree tree;
    FakeAgentServer server;
    std::filesystem::path recordFile = tree.root() / L"console-record.txt";
    ScopedEnvironment recordTo{L"FAKE_CONSOLE_RECORD", recordFile.wstring()};
};

TEST_F(TrayConsole, OpenStartsOneConsoleFocusesItLaterAndNoConsoleOutlivesTheTray) {
    ScopedEnvironment window(L"FAKE_CONSOLE_WINDOW", L"1");
    ScopedEnvironment lifetime(L"FAKE_CONSOLE_LIFETIME_MS", L"-1");
    TrayRun run(tree, L"");
    const HWND trayWindow = waitForTrayWindow(run.processId(), 20s);
    ASSERT_NE(nullptr, trayWindow);
    ASSERT_TRUE(waitForOutput(run, "BackupControlStateMachine: Enter: Idle", 20s)) << run.standardOutput();

    sendMenuCommand(trayWindow, ID_OPEN);
    ASSERT_TRUE(waitFor([&] { return records().size() == 1; }, 10s)) << run.standardOutput() << run.standardError();
    // A copy, so the process id stays at hand for the focus and end checks below while records()
    // reads the file anew on each call.
    const ConsoleRecord console = records()[0];
    EXPECT_EQ(toUtf8(tree.root().wstring()), console.workingFolder.substr(0, tree.root().wstring().size()));
    ASSERT_GE(console.args.size(), 2u);
    EXPECT_EQ("-Xmx1024m", console.args[1]);

    // "Exit" is refused while the console runs.
    sendMenuCommand(trayWindow, IDM_EXIT);
    // An empty result means the tray was still running after 1.5 s.
    EXPECT_FALSE(run.waitForExit(1500ms).has_value());

    // "Open" again brings the running console to the front instead of starting another.
    const HWND other = CreateWindowExW(0, L"STATIC", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 200, 100,
                                       nullptr, nullptr, nullptr, nullptr);
    // Takes the foreground away from the console first; otherwise the focus check could pass
    // without "Open" having done anything.
    SetForegroundWindow(other);
    sendMenuCommand(trayWindow, ID_OPEN);
    const bool focused = waitFor(
        [&] {
            // Stays 0 when there is no foreground window, which matches no console.
            DWORD owner = 0;
            GetWindowThreadProcessId(GetForegroundWindow(), &owner);
            return owner == console.pid;
        },
        5s);
    EXPECT_TRUE(focused) << "the console's window is in front";
    DestroyWindow(other);
    // A second console would need a moment to write its record, so counting at once could miss it.
    Sleep(500);
    EXPECT_EQ(1u, records().size()) << "no second console";
    EXPECT_TRUE(processRuns(console.pid));

    // The tray ends (WM_CLOSE, as the system would send it): its console goes with it.
    PostMessageW(trayWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(std::optional<DWORD>(0), run.waitForExit(15s));
    EXPECT_FALSE(processRuns(console.pid)) << "console " << console.pid << " outlived the tray";
    RecordProperty("console_pid", static_cast<int>(console.pid));
}

TEST_F(TrayConsole, TheConsolesEndIsReportedWithItsCodeAndErrorOutputAndExitIsAllowedAgain) {
    // More than the 16384 bytes expected in the report, so the test also covers the cut: 3616 of
    // the 20000 bytes must be missing.
    ScopedEnvironment bytes(L"FAKE_CONSOLE_STDERR_BYTES", L"20000");
    ScopedEnvironment code(L"FAKE_CONSOLE_EXIT_CODE", L"3");
    ScopedEnvironment lifetime(L"FAKE_CONSOLE_LIFETIME_MS", L"500");
    TrayRun run(tree, L"");
    const HWND trayWindow = waitForTrayWindow(run.processId(), 20s);
    ASSERT_NE(nullptr, trayWindow);
    ASSERT_TRUE(waitForOutput(run, "BackupControlStateMachine: Enter: Idle", 20s)) << run.standardOutput();
    sendMenuCommand(trayWindow, ID_OPEN);
    // Waiting for the closing marker means the whole block is present in the text read next.
    ASSERT_TRUE(waitForError(run, "------- UI error output - END -------", 15s)) << run.standardError();
    const std::string errors = run.standardError();
    EXPECT_NE(std::string::npos, errors.find("UI exited with error3")) << errors;
    const auto begin = errors.find("------ UI error output - BEGIN ------");
    const auto end = errors.find("------- UI error output - END -------");
    ASSERT_NE(std::string::npos, begin);
    // Between the markers: a line end, the 16384 bytes, a line end (each "\r\n" in the file).
    const std::string between = errors.substr(begin + 37, end - begin - 37);
    EXPECT_EQ(16384u + 4u, between.size());
    sendMenuCommand(trayWindow, IDM_EXIT);
    EXPECT_EQ(std::optional<DWORD>(0), run.waitForExit(10s));
}

} // namespace
} // namespace tray::test
