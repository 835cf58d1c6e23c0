// The automatic upgrade of a running tray.exe: a new agent version hands over to the tray
// program the installation names, here the fake console program recording its start.
#include "ConsoleTestSupport.h"
#include "TrayUnderAgentSupport.h"
#include "config/Utf8.h"

#include <gtest/gtest.h>

namespace tray::test {
namespace {

using namespace std::chrono_literals;
using agent::test::FakeAgentServer;

// The members are declared in the order they depend on each other: installFolder and recordFile
// are built from tree.root(), so tree stands above them. All of them, including the
// FAKE_CONSOLE_RECORD variable, exist before a test body creates its TrayRun.
class TrayUpgrade : public ::testing::Test {
protected:
    TrayUpgrade() {
        // The installation folder has blanks and is given with a trailing backslash.
        std::filesystem::create_directories(installFolder / L"zvjre" / L"jre1.8.0_202" / L"bin");
        // The version the tray sees first. It is routed before a TrayRun starts, so a later 7.2
        // counts as a change from a known version.
        server.route("GET", "/api/v1/tray", {trayAnswer("7.1")});
        writeWebServerJson(installFolder, server);
        std::ofstream(tree.root() / L"tray.properties") << "tray.application.filename=NewTray.exe\n";
    }
    // Before a closing quote, Windows reads two backslashes as one literal backslash. The text
    // ends in \\" so that the argument arrives with one trailing backslash; a single one would
    // escape the quote and swallow what follows.
    std::wstring arguments() const { return L"-qor_dir \"" + installFolder.wstring() + L"\\\\\""; }
    std::vector<ConsoleRecord> records() const { return readConsoleRecords(recordFile); }
    std::filesystem::path newTray() const { return tree.root() / L"NewTray.exe"; }

    TrayRunLock lock;
    InstallationTree tree;
    FakeAgentServer server;
    std::filesystem::path installFolder = tree.root() / L"inst with blanks";
    std::filesystem::path recordFile = tree.root() / L"new-tray-record.txt";
    ScopedEnvironment recordTo{L"FAKE_CONSOLE_RECORD", recordFile.wstring()};
};

TEST_F(TrayUpgrade, AVersionChangeStartsTheNewTrayOnceAndTheOldOneEndsWithCode0) {
    std::filesystem::copy_file(fakeConsoleExe(), newTray());
    TrayRun run(tree, arguments());
    ASSERT_NE(nullptr, waitForTrayWindow(run.processId(), 20s));
    // Waiting for a second request lets the tray get past its first poll, so that 7.1 is what it
    // compares 7.2 with.
    ASSERT_TRUE(waitFor([&] { return requestCount(server, "GET", "/api/v1/tray") >= 2; }, 20s));
    EXPECT_TRUE(records().empty());

    server.route("GET", "/api/v1/tray", {trayAnswer("7.2")});
    EXPECT_EQ(std::optional<DWORD>(0), run.waitForExit(20s)) << run.standardError();
    ASSERT_TRUE(waitFor([&] { return records().size() == 1; }, 10s));
    // Waiting for one record would pass even if a second start followed shortly after. The pause
    // gives such a start time to be recorded before the exact count is checked.
    Sleep(2500);
    const auto started = records();
    ASSERT_EQ(1u, started.size()) << "exactly one successor";
    // The program's own path comes first, then the folder with one backslash left of the two in
    // arguments(). The tray itself adds -min and -nosplash, which arguments() does not contain.
    const std::vector<std::string> expected{toUtf8(newTray().wstring()), "-qor_dir",
                                            toUtf8(installFolder.wstring()) + "\\", "-min", "-nosplash"};
    EXPECT_EQ(expected, started[0].args);
    // Compares just the leading part, so a folder below the root passes as well.
    EXPECT_EQ(toUtf8(tree.root().wstring()), started[0].workingFolder.substr(0, tree.root().wstring().size()));
    EXPECT_NE(std::string::npos,
              run.standardOutput().find("Installed application path at this instant: " + toUtf8(newTray().wstring())));
    RecordProperty("new_tray_command_line", started[0].commandLine);
    std::cout << "new tray's command line: " << started[0].commandLine << std::endl;
}

TEST_F(TrayUpgrade, AFailedStartIsReportedAndThisTrayGoesOnUntilTheNextVersionChange) {
    TrayRun run(tree, arguments());
    ASSERT_NE(nullptr, waitForTrayWindow(run.processId(), 20s));
    ASSERT_TRUE(waitFor([&] { return requestCount(server, "GET", "/api/v1/tray") >= 2; }, 20s));

    // NewTray.exe is not there yet.
    server.route("GET", "/api/v1/tray", {trayAnswer("7.2")});
    ASSERT_TRUE(waitForError(run, "The upgraded tray could not be started", 10s)) << run.standardError();
    ASSERT_EQ(1u, tree.errorReports().size());
    EXPECT_NE(std::string::npos,
              readWholeFile(tree.errorReports()[0]).find("Poco System exception: Error during launching of updated tray: "))
        << readWholeFile(tree.errorReports()[0]);
    EXPECT_FALSE(run.waitForExit(3s).has_value()) << "the tray goes on";

    // The same new version again does not retry; the next change does, and succeeds.
    std::filesystem::copy_file(fakeConsoleExe(), newTray());
    // Counted after the copy, so the two further polls both find NewTray.exe in place while the
    // version is still 7.2. An empty record then shows that the version change, not the file's
    // arrival, triggers a start.
    const std::size_t polls = requestCount(server, "GET", "/api/v1/tray");
    ASSERT_TRUE(waitFor([&] { return requestCount(server, "GET", "/api/v1/tray") >= polls + 2; }, 10s));
    EXPECT_TRUE(records().empty());
    server.route("GET", "/api/v1/tray", {trayAnswer("7.3")});
    EXPECT_EQ(std::optional<DWORD>(0), run.waitForExit(20s));
    EXPECT_TRUE(waitFor([&] { return records().size() == 1; }, 10s));
}

} // namespace
} // namespace tray::test
