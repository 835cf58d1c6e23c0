/*
 * Runs a real tray against a fake agent and a fake console and reads from outside what the tray
 * did. Scenario owns the installation folder, the server and the path of the console's record; its
 * queries read the request list, the logs or that record afresh on each call, so they can be
 * polled. The free functions look at processes and windows: findShellIcon reads the icon out of
 * explorer.exe, and the tool-tip, picture and balloon checks build on it. A Scenario must exist
 * before its tray starts, because the constructor writes the configuration and sets the
 * environment that the tray inherits.
 */
#include "agent-display/ScenarioSupport.h"

#include "config/Utf8.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tray::test {

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and a success in the last round counts although the time is up. The call can last longer than
// the limit by one sleep and the condition's own run time.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// The mirror image of eventually(): the first false ends it, and true needs a last good poll after
// the period is over. A condition that fails only between two polls goes unnoticed.
bool throughout(const std::function<bool()>& condition, std::chrono::milliseconds period) {
    for (const auto end = std::chrono::steady_clock::now() + period;;) {
        if (!condition()) return false;
        if (std::chrono::steady_clock::now() >= end) return true;
        std::this_thread::sleep_for(100ms);
    }
}

// Counts matches that do not overlap, since the search goes on behind each match: "aa" occurs once
// in "aaa". The part must not be empty, or the search would not advance.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

nlohmann::json agentStatus(const std::string& version) {
    return {{"version", version}};
}

// The status is taken by value, so the caller's object stays as it was and the with... functions
// can be nested to combine several states.
nlohmann::json withActiveBackup(nlohmann::json status, const std::string& taskId) {
    status["activeTask"] = {{"id", taskId}, {"taskType", "BACKUP"}};
    return status;
}

nlohmann::json withFailedBackup(nlohmann::json status, const std::string& taskId) {
    // Failed tasks form a list, unlike the single active task. array() fixes the outer braces as
    // an array instead of leaving the library to deduce object or array.
    status["failedTasks"] = nlohmann::json::array({{{"id", taskId}, {"taskType", "BACKUP"}}});
    return status;
}

nlohmann::json withNotification(nlohmann::json status, long long timestampMs, const std::string& message) {
    status["notification"] = {{"timestamp", timestampMs}, {"level", "WARNING"}, {"message", message}};
    return status;
}

long long nowMs() {
    // Wall-clock time since the epoch, because the value leaves this process in a notification.
    // The steady clock used for polling counts from an arbitrary start.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// Changes the environment of the test program itself. The value stays after the scenario is gone,
// until the next scenario overwrites it.
void setEnvironment(const wchar_t* name, const std::wstring& value) {
    if (!SetEnvironmentVariableW(name, value.c_str())) throw std::runtime_error("cannot set the environment");
}

// The process id separates test programs running side by side, the tick count separates runs that
// get the same id, and the counter separates names made within one tick.
std::string uniqueName() {
    static int counter = 0;
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
           std::to_string(++counter);
}

// The first log file of the working folder with this extension ("cout", "cerr").
std::string readLogFile(const std::filesystem::path& folder, const std::string& extension) {
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, so a log can be polled before its folder exists.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The 3 is the length of ".0.". For "tray.x.0.cout", 13 characters long, the comparison
        // starts at 13 - 4 - 3 = 6 and finds ".0.cout"; a name ending in ".1.cout" is passed over.
        if (name.rfind("tray.", 0) == 0 && name.size() > extension.size() &&
            name.compare(name.size() - extension.size() - 3, std::string::npos, ".0." + extension) == 0) {
            return readWholeFile(entry.path());
        }
    }
    // No file yet looks the same as an empty log, which suits callers that wait for a text to
    // appear.
    return {};
}

} // namespace

// The fake console program of this tree (its path is the Linux one; Wine maps / to Z:).
static std::filesystem::path fakeConsole() {
    return std::filesystem::path(std::string("Z:") + FAKE_CONSOLE_EXE);
}

// The members are initialised in the order of their declaration, and consoleRecord_ relies on it:
// its path needs the finished tree. The body then needs the server, whose port goes into the
// configuration.
Scenario::Scenario()
    : tree_(std::make_unique<InstallationTree>()), agent_(std::make_unique<agent::test::FakeAgentServer>()),
      brandLongName_("Scenario Backup " + uniqueName()), consoleRecord_(tree_->root() / L"console-record.txt") {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // complete before a tray can read it.
    std::ofstream(tree_->root() / L"webserver.json")
        << R"({"address": "127.0.0.1", "port": )" << agent_->port() << R"(, "protocol": "http"})";
    std::filesystem::create_directories(tree_->root() / L"brand");
    std::ofstream(tree_->root() / L"brand" / L"brand.properties")
        << "brandName=Scenario\nbrandLongName=" << brandLongName_ << "\n";
    // copy_file creates no folders, so the installation tree must already hold this bin folder;
    // otherwise it throws and the test fails here. The name javaw.exe is also what the tests look
    // for among the tray's children.
    std::filesystem::copy_file(fakeConsole(), tree_->root() / L"zvjre" / L"jre1.8.0_202" / L"bin" / L"javaw.exe");
    // The tray passes its environment on to the console it starts.
    setEnvironment(L"FAKE_CONSOLE_RECORD", consoleRecord_.wstring());
    setEnvironment(L"FAKE_CONSOLE_WINDOW", L"1");
    setEnvironment(L"FAKE_CONSOLE_LIFETIME_MS", L"-1");
}

// The body runs before the members are destroyed, so the record in the installation folder can
// still be read to learn which processes to end.
Scenario::~Scenario() {
    // Consoles outlive a tray that was killed at the end of a failed check.
    for (const auto& start : consoleStarts()) {
        if (processRunning(start.processId)) endProcess(start.processId);
    }
}

// The tray learns of the new status only with its next poll, so a test has to wait for the effect
// instead of checking at once.
void Scenario::agentReports(const nlohmann::json& status) {
    agent_->route("GET", "/api/v1/tray", {agent::test::jsonResponse(200, status)});
}

std::vector<nlohmann::json> Scenario::requests(const std::string& method, const std::string& path) const {
    std::vector<nlohmann::json> matching;
    for (const auto& request : agent_->requests()) {
        if (request["method"] == method && request["path"] == path) matching.push_back(request);
    }
    return matching;
}

bool Scenario::waitForPolls(std::size_t count, std::chrono::milliseconds limit) const {
    // The target is fixed before the wait begins: with 3 polls seen and a count of 2, it waits for
    // the fifth.
    const std::size_t target = polls() + count;
    return eventually([&] { return polls() >= target; }, limit);
}

std::unique_ptr<TrayRun> Scenario::startTray(const std::wstring& arguments) const {
    return std::make_unique<TrayRun>(*tree_, arguments);
}

std::string Scenario::trayLog() const {
    return readLogFile(tree_->workFolder(), "cout");
}

std::string Scenario::trayErrors() const {
    return readLogFile(tree_->workFolder(), "cerr");
}

// Searches the whole log from its beginning, so a text written before the call succeeds at once.
// To wait for a new event, choose a text that has not been logged earlier.
bool Scenario::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    return eventually([&] { return trayLog().find(text) != std::string::npos; }, limit);
}

// A "start pid=" line opens an entry, and the command line and argument lines after it belong to
// that entry until the next start. Thus "start pid=312" followed by "arg[0]=-min" gives process
// 312 with the one argument "-min". Lines before the first start are ignored.
std::vector<ConsoleStart> Scenario::consoleStarts() const {
    std::vector<ConsoleStart> starts;
    std::istringstream lines(readWholeFile(consoleRecord_));
    for (std::string line; std::getline(lines, line);) {
        // getline splits at the line feed only. A carriage return left behind would become part of
        // the argument and spoil exact comparisons.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("start pid=", 0) == 0) {
            starts.push_back({static_cast<DWORD>(std::stoul(line.substr(10)))});
        } else if (!starts.empty() && line.rfind("commandline=", 0) == 0) {
            starts.back().commandLine = line.substr(12);
        } else if (!starts.empty() && line.rfind("arg[", 0) == 0) {
            // Cuts at the first "]=", which closes the index, so an argument that contains "]="
            // itself stays whole.
            starts.back().args.push_back(line.substr(line.find("]=") + 2));
        }
    }
    return starts;
}

std::size_t Scenario::consoleActivations(DWORD processId) const {
    // The line feed belongs to the search text so that process 31 does not match the line of
    // process 312.
    const std::string line = "activated pid=" + std::to_string(processId) + "\n";
    const std::string record = readWholeFile(consoleRecord_);
    std::size_t count = 0;
    for (auto at = record.find(line); at != std::string::npos; at = record.find(line, at + line.size())) {
        // Only a match at the start of a line counts, not the same words at the end of a longer
        // line.
        if (at == 0 || record[at - 1] == '\n') ++count;
    }
    return count;
}

// The copy inherits the console settings through the tray, so its start shows up in
// consoleStarts(). Call it once per file name, as copy_file throws when the target exists.
void Scenario::nameUpgradedTray(const std::wstring& fileName) const {
    std::filesystem::copy_file(fakeConsole(), tree_->root() / fileName);
    std::ofstream(tree_->root() / L"tray.properties") << "tray.application.filename=" << toUtf8(fileName) << "\n";
}

// Finds direct children only. Windows keeps the creator's id in an entry after the creator has
// ended, so this also works for a parent that is gone. A failed snapshot gives an empty list, just
// like a process without children.
std::vector<ProcessEntry> childProcesses(DWORD parentId) {
    std::vector<ProcessEntry> children;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parentId) {
            children.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
        }
    }
    CloseHandle(snapshot);
    return children;
}

// An ended process can still be opened while someone holds a handle to it, so opening it proves
// nothing. The handle is signalled once the process has ended, and a wait of zero merely asks for
// that. An id that cannot be opened counts as not running.
bool processRunning(DWORD processId) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void endProcess(DWORD processId) {
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId)) {
        TerminateProcess(process, 98);
        // TerminateProcess returns before the process is gone, hence the wait, limited to 5 s.
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

namespace {

// Wine's stand-alone notification area keeps one record per icon in explorer.exe, its
// address in the user data of the icon's window. The layout is Wine 8's, in explorer.exe's
// word size, which is this program's own: a Wine prefix runs its programs in one word size
// (the test session gives each build tree a prefix of its own). The owner field is checked
// against the tray's window before anything else is believed.
struct WineTrayIcon {
    // Only image, owner and tiptext are used, but the record is copied byte for byte, so every
    // field before them must keep its size and place.
    void* entry[2];
    HICON image;
    HWND owner;
    HWND window;
    BOOL layered;
    HWND tooltip;
    UINT state;
    UINT id;
    UINT callbackMessage;
    int display;
    wchar_t tiptext[128];
};

struct IconSearch {
    HWND trayWindow;
    std::optional<ShellIcon> found;
};

// Returns TRUE to go on with the next child window whenever a step rules this one out, and FALSE
// to stop once the owner matches.
BOOL CALLBACK matchIcon(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<IconSearch*>(context);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (std::wstring(className) != L"__winex11_tray_icon") return TRUE;
    // This address is valid only inside explorer.exe, so it must not be dereferenced here; the
    // record is copied over with ReadProcessMemory.
    const auto address = GetWindowLongPtrW(window, GWLP_USERDATA);
    DWORD explorer = 0;
    GetWindowThreadProcessId(window, &explorer);
    const HANDLE process = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, explorer);
    if (!process || !address) return TRUE;
    WineTrayIcon icon{};
    SIZE_T read = 0;
    // A failed or short copy counts as no match, so an icon that is just being removed gives "not
    // found" and a later poll can try again.
    const bool ok = ReadProcessMemory(process, reinterpret_cast<const void*>(address), &icon, sizeof(icon), &read) &&
                    read == sizeof(icon);
    CloseHandle(process);
    if (!ok || icon.owner != search.trayWindow) return TRUE;
    // The copied text need not end within its 128 characters, and the conversion below reads up to
    // a terminator.
    icon.tiptext[127] = L'\0';
    // The image handle is kept as a plain number, good for comparing pictures but not for drawing.
    search.found = ShellIcon{window, reinterpret_cast<std::uintptr_t>(icon.image), icon.tiptext};
    return FALSE;
}

HWND standaloneTray() {
    return FindWindowW(L"__winex11_standalone_tray", nullptr);
}

} // namespace

std::optional<ShellIcon> findShellIcon(HWND trayWindow) {
    const HWND tray = standaloneTray();
    if (!tray || !trayWindow) return std::nullopt;
    // EnumChildWindows returns only after the last callback, so the search can live on the stack.
    IconSearch search{trayWindow};
    EnumChildWindows(tray, matchIcon, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Drops the first line only: "Scenario Backup 1\nService online" gives "Service online". A tip
// without a line break is returned whole.
std::string toolTipText(const ShellIcon& icon) {
    const std::string tip = toUtf8(icon.toolTip);
    const auto lineEnd = tip.find('\n');
    return lineEnd == std::string::npos ? tip : tip.substr(lineEnd + 1);
}

bool waitForToolTip(HWND trayWindow, const std::string& text, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            // Looked up anew at each poll, since the icon may not be there yet. The text must
            // match exactly.
            const auto icon = findShellIcon(trayWindow);
            return icon && toolTipText(*icon) == text;
        },
        limit);
}

// Compares successive samples: the first sets the starting picture, and A, A, B, A counts as 2
// changes. A sample without an icon is skipped and keeps the last picture. At 50 ms, a 200 ms
// frame is sampled about four times.
int pictureChanges(HWND trayWindow, std::chrono::milliseconds period) {
    int changes = 0;
    std::optional<std::uint64_t> last;
    for (const auto end = std::chrono::steady_clock::now() + period; std::chrono::steady_clock::now() < end;) {
        if (const auto icon = findShellIcon(trayWindow)) {
            if (last && *last != icon->picture) ++changes;
            last = icon->picture;
        }
        std::this_thread::sleep_for(50ms);
    }
    return changes;
}

namespace {

struct BalloonSearch {
    HWND notificationArea;
    std::set<HWND>* candidates;
};

BOOL CALLBACK matchBalloon(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<BalloonSearch*>(context);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    // A balloon is a tool-tip window of the notification area (the owner of a pop-up is
    // always a top-level window) in balloon style.
    if (std::wstring(className) == L"tooltips_class32" && GetWindow(window, GW_OWNER) == search.notificationArea &&
        (GetWindowLongW(window, GWL_STYLE) & TTS_BALLOON)) {
        search.candidates->insert(window);
    }
    // Goes on after a match because several balloons can exist at once; balloonIcon() later sorts
    // out those of other icons.
    return TRUE;
}

// The window whose tool the balloon shows: the notification area's window of one icon.
// Asked in explorer.exe's own memory, where the tool-tip control keeps its tools.
HWND balloonIcon(HWND balloon) {
    DWORD explorer = 0;
    GetWindowThreadProcessId(balloon, &explorer);
    const HANDLE process = OpenProcess(
        PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE, explorer);
    if (!process) return nullptr;
    HWND icon = nullptr;
    if (void* remote = VirtualAllocEx(process, nullptr, sizeof(TTTOOLINFOW), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        DWORD_PTR answer = 0;
        if (WriteProcessMemory(process, remote, &tool, sizeof(tool), nullptr) &&
            SendMessageTimeoutW(balloon, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 2000,
                                &answer) &&
            answer && ReadProcessMemory(process, remote, &tool, sizeof(tool), nullptr)) {
            icon = tool.hwnd;
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return icon;
}

} // namespace

// Counts distinct windows, so a balloon seen in a hundred rounds still counts once.
std::size_t balloonsShown(HWND trayWindow, std::chrono::milliseconds period) {
    std::set<HWND> looked, ours;
    for (const auto end = std::chrono::steady_clock::now() + period; std::chrono::steady_clock::now() < end;) {
        if (const auto icon = findShellIcon(trayWindow)) {
            std::set<HWND> candidates;
            BalloonSearch search{GetAncestor(icon->iconWindow, GA_ROOT), &candidates};
            EnumWindows(matchBalloon, reinterpret_cast<LPARAM>(&search));
            for (const HWND balloon : candidates) {
                // The insert comes first, so each window is put to the costly question in
                // explorer.exe only once.
                if (looked.insert(balloon).second && balloonIcon(balloon) == icon->iconWindow) ours.insert(balloon);
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return ours.size();
}

namespace {

struct MenuSearch {
    DWORD processId;
    HWND found = nullptr;
};

BOOL CALLBACK matchMenu(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<MenuSearch*>(context);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // "#32768" is the system's window class for menus. Any program's menu has it, so the process
    // id must match too.
    if (owner == search.processId && std::wstring(className) == L"#32768" && IsWindowVisible(window)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND openMenu(DWORD processId) {
    MenuSearch search{processId};
    EnumWindows(matchMenu, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

// Drives the menu with posted messages, because the tray stays in the menu's own loop until it
// closes and a sent message could block the test. Nothing is selected at first, so one Down
// reaches item 1 and position 2 takes two.
bool chooseFromContextMenu(HWND trayWindow, int position) {
    DWORD processId = 0;
    GetWindowThreadProcessId(trayWindow, &processId);
    // The icon's callback message as the notification area sends it for a right click
    // (version 4: the point in the first parameter, the notification in the second).
    PostMessageW(trayWindow, WM_USER + 1, MAKEWPARAM(200, 200), MAKELPARAM(WM_CONTEXTMENU, 0));
    HWND menu = nullptr;
    if (!eventually([&] { return (menu = openMenu(processId)) != nullptr; }, 10s)) return false;
    for (int step = 0; step < position; ++step) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    // The menu closing is the sign that Enter was accepted.
    if (eventually([&] { return openMenu(processId) == nullptr; }, 5s)) return true;
    // Without this the open menu would still be there for the next call, which would take it for
    // its own.
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    eventually([&] { return openMenu(processId) == nullptr; }, 5s);
    return false;
}

std::string report(const Scenario& scenario) {
    return "\n--- tray log ---\n" + scenario.trayLog() + "\n--- tray errors ---\n" + scenario.trayErrors();
}

// The window is null when it did not appear in time, so callers check it before use. The run is
// returned as well, and holds the process.
StartedTray startTray(const Scenario& scenario, const std::wstring& arguments) {
    StartedTray tray{scenario.startTray(arguments)};
    tray.window = waitForTrayWindow(tray.run->processId(), kPatience);
    return tray;
}

StartedTray startOnline(Scenario& scenario, const std::wstring& arguments) {
    // Set before the start so that the very first poll is answered.
    scenario.agentReports(agentStatus());
    StartedTray tray = startTray(scenario, arguments);
    // The result of this wait is not passed on, so a test that depends on the online state checks
    // the tool tip again.
    if (tray.window) waitForToolTip(tray.window, "Service online");
    return tray;
}

// Process 312 is found by the title "Fake console 312"; null until that window exists.
HWND consoleWindow(DWORD consoleProcess) {
    return FindWindowW(nullptr, (L"Fake console " + std::to_wstring(consoleProcess)).c_str());
}

bool consoleHasTheFocus(DWORD consoleProcess) {
    // Stays 0 when no window is in the foreground, which matches no console.
    DWORD owner = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &owner);
    return owner == consoleProcess;
}

} // namespace tray::test
