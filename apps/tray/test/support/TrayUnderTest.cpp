/*
 * Builds a throwaway installation on disk, starts tray.exe in it and watches the process from
 * outside through its exit code, redirected output files, windows and TEMP folder. A tree must
 * outlive the runs started from it, because their executable, working folder and output files all
 * lie under its root. Declaring lock, tree and run in that order makes the destructors end the
 * process first, then delete the folder, then admit the next test.
 */
#include "support/TrayUnderTest.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tray::test {
namespace {

struct TrayWindowSearch {
    DWORD processId;
    HWND found = nullptr;
};

// Returning FALSE stops EnumWindows at the first match; TRUE moves on to the next window.
// Searching backwards from position 0 can succeed only at index 0, so the class name is tested for
// a prefix and may end in anything.
BOOL CALLBACK matchTrayWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<TrayWindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[256] = {};
    GetClassNameW(window, className, 256);
    if (owner == search->processId && std::wstring(className).rfind(L"QorTrayMessageWindow_", 0) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::filesystem::path ownFolder() {
    // Holds the longest path Windows supports, 32,767 characters and the terminator, so one call
    // is enough.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
}

std::filesystem::path freshRoot() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    static int counter = 0;
    // The counter separates trees made within one clock tick; the process id separates test
    // programs running at the same time.
    return std::filesystem::path(base) / (L"traytree-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                          std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter));
}

HANDLE inheritableFile(const std::filesystem::path& path) {
    // TRUE makes the handle inheritable, without which the child could not use it as its output.
    // The sharing flags below let the file be read while the tray still has it open.
    SECURITY_ATTRIBUTES security{sizeof(security), nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create an output file");
    return file;
}

// This process's environment with TMP and TEMP replaced.
std::wstring environmentWithTemp(const std::filesystem::path& temp) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    // The block is a row of zero-terminated strings ended by an empty one, so each step skips the
    // text and its zero.
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Variable names ignore case in Windows, so an inherited "Temp=" must go too, or it would
        // compete with the entry added below.
        if (_wcsnicmp(entry, L"TMP=", 4) == 0 || _wcsnicmp(entry, L"TEMP=", 5) == 0) continue;
        block += text;
        block += L'\0';
    }
    FreeEnvironmentStringsW(strings);
    block += L"TMP=" + temp.wstring() + L"\\" + L'\0';
    block += L"TEMP=" + temp.wstring() + L"\\" + L'\0';
    // This second zero in a row ends the whole block.
    block += L'\0';
    return block;
}

} // namespace

InstallationTree::InstallationTree(bool withJavaRuntime) : root_(freshRoot()) {
    std::filesystem::create_directories(tempFolder());
    std::filesystem::create_directories(workFolder());
    // The tray is taken from the test program's own folder; copy_file throws when it is not there.
    std::filesystem::copy_file(ownFolder() / TRAY_EXE_NAME, trayExe());
    if (withJavaRuntime) {
        std::filesystem::create_directories(root_ / L"zvjre" / L"jre1.8.0_202" / L"bin");
    }
}

InstallationTree::~InstallationTree() {
    std::error_code ignored;
    // With an error code, a file that cannot be deleted does not throw out of the destructor.
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::filesystem::path> InstallationTree::errorReports() const {
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(tempFolder())) {
        if (entry.path().filename().wstring().rfind(L"QorTray_", 0) == 0) reports.push_back(entry.path());
    }
    return reports;
}

TrayRun::TrayRun(const InstallationTree& tree, const std::wstring& arguments)
    : stdoutFile_(tree.root() / (L"stdout-" + std::to_wstring(GetTickCount64()) + L".txt")),
      stderrFile_(tree.root() / (L"stderr-" + std::to_wstring(GetTickCount64()) + L".txt")) {
    HANDLE out = inheritableFile(stdoutFile_);
    HANDLE err = inheritableFile(stderrFile_);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    // The quotes keep a blank in the path from splitting it. The arguments are appended as they
    // stand, so callers do their own quoting.
    std::wstring commandLine = L"\"" + tree.trayExe().wstring() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    std::wstring environment = environmentWithTemp(tree.tempFolder());
    const std::wstring work = tree.workFolder().wstring();
    // CreateProcessW may write to the command line, hence the mutable string. The flag tells it
    // that the environment block holds wide characters.
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, environment.data(), work.c_str(),
                                        &startup, &process_);
    // The child has its own inherited copies by now. Closing before the check releases both
    // handles on failure as well.
    CloseHandle(out);
    CloseHandle(err);
    if (!started) throw std::runtime_error("tray.exe did not start");
}

TrayRun::~TrayRun() {
    // Reached with a live process when a test stops early. TerminateProcess returns before the
    // process is gone, so the wait gives its files time to be released before the tree is deleted.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

std::optional<DWORD> TrayRun::waitForExit(std::chrono::milliseconds limit) {
    // Running out of time leaves the process untouched, so a test may ask again with another
    // limit.
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

std::string TrayRun::standardOutput() const {
    return readWholeFile(stdoutFile_);
}

std::string TrayRun::standardError() const {
    return readWholeFile(stderrFile_);
}

std::string readWholeFile(const std::filesystem::path& path) {
    // Binary mode keeps CR LF as written, which the tests compare exactly. A file that cannot be
    // opened reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string localDateText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[16];
    // Day 5 of month 3 gives "0503" before the four-digit year.
    std::snprintf(text, sizeof(text), "%02u%02u%04u", now.wDay, now.wMonth, now.wYear);
    return text;
}

TrayRunLock::TrayRunLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\tray-test-runs")) {
    // The mutex is created unowned, so this wait is what takes it. It also ends when the previous
    // owner died without releasing it.
    WaitForSingleObject(mutex_, INFINITE);
}

TrayRunLock::~TrayRunLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

HWND waitForTrayWindow(DWORD processId, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Each round starts with an empty search, since the window appears only some time after
        // the process starts.
        TrayWindowSearch search{processId};
        EnumWindows(matchTrayWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

} // namespace tray::test
