// What every headless Windows test relies on: message-only windows and their timers
// work without an X display, a desktop that holds none of the test's output, and programs
// that start without address randomization.
#include "session_desktop.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// Linux's personality flag that turns address randomization off.
constexpr unsigned long kAddrNoRandomize = 0x0040000;

std::string contentOf(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) content.append(chunk, got);
    CloseHandle(file);
    return content;
}

// The Linux process whose command line holds the text, found through drive Z: (Wine opens
// files in its server, so /proc/self would be the server's).
std::wstring linuxProcessHolding(const std::string& text) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::wstring found;
    do {
        const std::wstring name = entry.cFileName;
        if (name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        if (contentOf(L"Z:\\proc\\" + name + L"\\cmdline").find(text) != std::string::npos) found = name;
    } while (found.empty() && FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

LRESULT CALLBACK countTimers(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        auto* ticks = reinterpret_cast<int*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        ++*ticks;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(WineEnvironment, MessageOnlyWindowReceivesTimerTicksWithoutDisplay) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = countTimers;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"WineEnvironmentTimerWindow";
    ASSERT_NE(RegisterClassW(&windowClass), 0);

    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr) << GetLastError();
    int ticks = 0;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ticks));
    ASSERT_NE(SetTimer(window, 1, 10, nullptr), 0u);

    const ULONGLONG deadline = GetTickCount64() + 5000;
    MSG msg;
    while (ticks < 3 && GetTickCount64() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    KillTimer(window, 1);
    DestroyWindow(window);
    EXPECT_GE(ticks, 3);
}

// Without it, Wine's loader (which has no preloader here) now and then finds its C heap on the
// page where the shared user data must go, and the program ends before its first line. Every
// test program is started by a Windows program (Wine's start.exe); so is the one started here.
TEST(WineEnvironment, ProgramsStartedFromWindowsProgramsRunWithoutAddressRandomization) {
    const std::string token = "personality-check-" + std::to_string(GetCurrentProcessId());
    std::wstring commandLine = L"cmd.exe /c rem " + std::wstring(token.begin(), token.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started))
        << GetLastError();
    std::wstring linuxId;
    for (int tries = 0; tries < 100 && linuxId.empty(); ++tries) {
        linuxId = linuxProcessHolding(token);
        if (linuxId.empty()) Sleep(50);
    }
    const std::string personality = linuxId.empty() ? "" : contentOf(L"Z:\\proc\\" + linuxId + L"\\personality");
    TerminateProcess(started.hProcess, 0);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    ASSERT_FALSE(linuxId.empty()) << "no Linux process runs the started program";
    ASSERT_FALSE(personality.empty());
    EXPECT_NE(0ul, std::stoul(personality, nullptr, 16) & kAddrNoRandomize) << "personality " << personality;
}

TEST(WineEnvironment, TheDesktopIsTheSessionHoldersSoItHoldsNoneOfThisProgramsOutput) {
    EXPECT_TRUE(agent::test::desktopHeldByTheSession());
}

} // namespace
