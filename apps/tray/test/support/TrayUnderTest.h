#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tray::test {

// A temporary installation with its own copy of this tree's tray.exe, a TEMP folder and a
// working folder, all removed at the end.
class InstallationTree {
public:
    explicit InstallationTree(bool withJavaRuntime = true);
    ~InstallationTree();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path trayExe() const { return root_ / L"tray.exe"; }
    std::filesystem::path tempFolder() const { return root_ / L"temp"; }
    std::filesystem::path workFolder() const { return root_ / L"work"; }

    // The files in TEMP whose names begin with QorTray_.
    std::vector<std::filesystem::path> errorReports() const;

private:
    std::filesystem::path root_;
};

// One run of tray.exe with its standard output and error in files and TEMP pointing
// into the tree.
class TrayRun {
public:
    TrayRun(const InstallationTree& tree, const std::wstring& arguments);
    ~TrayRun();

    // The exit code, or nothing when the process is still running after the time.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds limit);
    DWORD processId() const { return process_.dwProcessId; }
    std::string standardOutput() const;
    std::string standardError() const;

private:
    std::filesystem::path stdoutFile_, stderrFile_;
    PROCESS_INFORMATION process_{};
};

// The tray's hidden top-level window owned by the process, polled for until the time is
// up; null when it never appeared.
HWND waitForTrayWindow(DWORD processId, std::chrono::milliseconds limit);

std::string readWholeFile(const std::filesystem::path& path);
// The local date as the tray names its log files: DDMMYYYY.
std::string localDateText();

// Held by every test that starts tray.exe: the per-user registry value that gates the
// tray is shared by all processes of a Wine prefix.
class TrayRunLock {
public:
    TrayRunLock();
    ~TrayRunLock();

private:
    HANDLE mutex_;
};

} // namespace tray::test
