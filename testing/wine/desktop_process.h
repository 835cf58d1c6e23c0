// The desktop process (explorer.exe /desktop) of the Wine prefix the caller runs in, and who
// started it: the test session's desktop holder starts it and checks that it did, and the
// environment tests check that the desktop their windows live on is the holder's.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <optional>
#include <string>
#include <vector>

namespace agent::test {

struct DesktopProcess {
    DWORD id = 0;
    DWORD parentId = 0;
    std::wstring parentName; // empty when the parent has ended
    ULONGLONG createdAt = 0; // FILETIME units
};

inline std::optional<ULONGLONG> creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

inline std::vector<PROCESSENTRY32W> runningProcesses() {
    std::vector<PROCESSENTRY32W> processes;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return processes;
    PROCESSENTRY32W entry{sizeof(entry)};
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        processes.push_back(entry);
    }
    CloseHandle(snapshot);
    return processes;
}

inline bool sameName(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// The prefix's desktop process, when one runs and its start time can be read. A prefix has
// one desktop, and Wine starts explorer.exe only as that desktop.
inline std::optional<DesktopProcess> findDesktopProcess() {
    const auto processes = runningProcesses();
    for (const auto& entry : processes) {
        if (!sameName(entry.szExeFile, L"explorer.exe")) continue;
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        const auto created = creationTime(process);
        CloseHandle(process);
        if (!created) continue;
        DesktopProcess desktop{entry.th32ProcessID, entry.th32ParentProcessID, {}, *created};
        for (const auto& parent : processes) {
            if (parent.th32ProcessID == desktop.parentId) desktop.parentName = parent.szExeFile;
        }
        return desktop;
    }
    return std::nullopt;
}

} // namespace agent::test
