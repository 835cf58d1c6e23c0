// The tray as a user meets it: the real tray.exe in an installation of its own, the fake
// agent web server behind it, the fake console as its javaw.exe, and what can be seen of
// it from outside: its log files, the requests the agent received, the processes it
// started and its icon in Wine's notification area.
#pragma once

#include "support/TrayUnderTest.h"

#include <fake_agent_server.h>

#include <nlohmann/json.hpp>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tray::test {

using namespace std::chrono_literals;

// Generous for a loaded machine; conditions are polled, never waited for blindly.
inline constexpr std::chrono::milliseconds kPatience = 40s;

// Polls the condition every 100 ms until it holds; false when the time ran out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);
// True when the condition held at every poll for the whole period.
bool throughout(const std::function<bool()>& condition, std::chrono::milliseconds period);

std::size_t occurrences(const std::string& text, const std::string& part);

// The agent's answer to GET "tray".
nlohmann::json agentStatus(const std::string& version = "7.1");
nlohmann::json withActiveBackup(nlohmann::json status, const std::string& taskId);
nlohmann::json withFailedBackup(nlohmann::json status, const std::string& taskId);
nlohmann::json withNotification(nlohmann::json status, long long timestampMs, const std::string& message);
long long nowMs();

// What the fake console recorded of one start.
struct ConsoleStart {
    DWORD processId = 0;
    std::string commandLine;
    std::vector<std::string> args;
};

class Scenario {
public:
    // Gives this scenario's console settings to every process the test starts from now on.
    Scenario();
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    agent::test::FakeAgentServer& agent() { return *agent_; }
    const InstallationTree& tree() const { return *tree_; }
    // The brand long name, unique to this scenario: the title of the icon's tool tip.
    const std::string& brandLongName() const { return brandLongName_; }

    // Every GET "tray" from now on gets this answer.
    void agentReports(const nlohmann::json& status);
    // The agent's requests so far with this method and path.
    std::vector<nlohmann::json> requests(const std::string& method, const std::string& path) const;
    std::size_t polls() const { return requests("GET", "/api/v1/tray").size(); }
    // Waits until the agent has seen `count` more polls than now.
    bool waitForPolls(std::size_t count, std::chrono::milliseconds limit = kPatience) const;

    // Starts tray.exe of the installation in its working folder.
    std::unique_ptr<TrayRun> startTray(const std::wstring& arguments = L"-log") const;
    // The first tray's log files ("-log": dated files in the working folder).
    std::string trayLog() const;
    std::string trayErrors() const;
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = kPatience) const;

    // Starts of the console (and of an upgraded tray, which is the same fake program).
    std::vector<ConsoleStart> consoleStarts() const;
    // How often the console of that process became the active window so far.
    std::size_t consoleActivations(DWORD processId) const;
    // Makes the upgrade start the fake program under this name instead of a tray.
    void nameUpgradedTray(const std::wstring& fileName) const;

private:
    std::unique_ptr<InstallationTree> tree_;
    std::unique_ptr<agent::test::FakeAgentServer> agent_;
    std::string brandLongName_;
    std::filesystem::path consoleRecord_;
};

// A process as the system lists it.
struct ProcessEntry {
    DWORD processId;
    DWORD parentId;
    std::wstring exeFile;
};
std::vector<ProcessEntry> childProcesses(DWORD parentId);
bool processRunning(DWORD processId);
// Ends a process the test started indirectly (a console left behind by a failed check).
void endProcess(DWORD processId);

// The tray's icon as Wine's stand-alone notification area holds it (explorer.exe).
struct ShellIcon {
    HWND iconWindow = nullptr;     // the notification area's own window for the icon
    std::uint64_t picture = 0;     // the notification area's handle of the current picture
    std::wstring toolTip;
};

// The icon whose owner is the tray's window; nothing while it is not in the notification area.
std::optional<ShellIcon> findShellIcon(HWND trayWindow);
// The tool tip's text without its title line ("Service online" and the like).
std::string toolTipText(const ShellIcon& icon);
bool waitForToolTip(HWND trayWindow, const std::string& text, std::chrono::milliseconds limit = kPatience);
// How often the icon's picture changed while the period lasted.
int pictureChanges(HWND trayWindow, std::chrono::milliseconds period);
// The balloon windows shown over the icon while the period lasted (each balloon has its own).
std::size_t balloonsShown(HWND trayWindow, std::chrono::milliseconds period);

// Opens the tray's context menu as a right click on the icon does, moves down to the item
// at the position (1 the first) and presses Enter; false when no menu opened or it stayed
// open (a grayed item), in which case it is closed again.
bool chooseFromContextMenu(HWND trayWindow, int position);

// An animation of 200 ms frames changes the picture several times a second; a still icon
// never does.
inline constexpr auto kWatch = 2000ms;

// The tray's log and error output, for a failure message.
std::string report(const Scenario& scenario);

// A tray started in the scenario's installation, with its window found.
struct StartedTray {
    std::unique_ptr<TrayRun> run;
    HWND window = nullptr;
};
StartedTray startTray(const Scenario& scenario, const std::wstring& arguments);
// The tray shows the online icon, which needs its first poll answered.
StartedTray startOnline(Scenario& scenario, const std::wstring& arguments);

// The console's main window, shown by the fake console under its process id.
HWND consoleWindow(DWORD consoleProcess);
bool consoleHasTheFocus(DWORD consoleProcess);

} // namespace tray::test
