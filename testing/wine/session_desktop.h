// The desktop process (explorer.exe /desktop) of the Wine prefix a test program runs in.
// Wine hands that process the standard error of whichever process starts it, and ctest
// waits for a test's output to close: a desktop started by a test program would keep a
// passed test running for as long as other programs keep the desktop. The test session
// therefore starts the desktop before any test (see desktop-holder/desktop_holder.cpp).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <optional>

namespace agent::test {

struct DesktopProcess {
    DWORD id = 0;
    DWORD parentId = 0;
    ULONGLONG createdAt = 0; // FILETIME units
};

inline std::optional<ULONGLONG> creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// The prefix's desktop process, when one runs and its start time can be read.
inline std::optional<DesktopProcess> findDesktopProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<DesktopProcess> found;
    PROCESSENTRY32W entry{sizeof(entry)};
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        if (CompareStringOrdinal(entry.szExeFile, -1, L"explorer.exe", -1, TRUE) != CSTR_EQUAL) continue;
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        if (const auto created = creationTime(process)) {
            found = DesktopProcess{entry.th32ProcessID, entry.th32ParentProcessID, *created};
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

// Whether the desktop that this program's windows live on was started before the program,
// and not by it.
inline testing::AssertionResult desktopStartedBeforeThisProgram() {
    const auto desktop = findDesktopProcess();
    if (!desktop) return testing::AssertionFailure() << "no desktop process, though this program has a window";
    if (desktop->parentId == GetCurrentProcessId()) {
        return testing::AssertionFailure() << "this program started the desktop (process " << desktop->id << ")";
    }
    const auto self = creationTime(GetCurrentProcess());
    if (!self || desktop->createdAt >= *self) {
        return testing::AssertionFailure() << "the desktop (process " << desktop->id << ") started after this program";
    }
    return testing::AssertionSuccess();
}

} // namespace agent::test
