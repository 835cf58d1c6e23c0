// What the tests labelled 'display' rely on: a hidden top-level window of one process
// is found by another process that enumerates the top-level windows, and a desktop that
// holds none of the test's output.
#include "session_desktop.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kFindFlag[] = L"--find-window";

struct Search {
    std::wstring title;
    bool found = false;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t text[256] = {};
    GetWindowTextW(window, text, static_cast<int>(std::size(text)));
    if (search->title == text) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

// Child mode: exit code 0 when a top-level window with the title exists.
int findWindowAndExit(const wchar_t* title) {
    Search search{title};
    EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found ? 0 : 3;
}

TEST(WineDisplay, HiddenTopLevelWindowIsFoundByAnotherProcess) {
    const std::wstring title = L"wine-display-test-" + std::to_wstring(GetCurrentProcessId());
    HWND window = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPED, 0, 0, 10, 10,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr) << "no top-level window without a display, error " << GetLastError();

    wchar_t self[MAX_PATH * 4];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self))), 0u);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + kFindFlag + L" " + title;
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));

    // Keep the window responsive while the child enumerates.
    DWORD wait;
    MSG msg;
    while ((wait = MsgWaitForMultipleObjects(1, &child.hProcess, FALSE, 20000, QS_ALLINPUT)) ==
           WAIT_OBJECT_0 + 1) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    DWORD exitCode = 99;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    DestroyWindow(window);
    ASSERT_EQ(wait, WAIT_OBJECT_0);
    EXPECT_EQ(exitCode, 0u);
}

TEST(WineDisplay, TheDesktopIsTheSessionHoldersSoItHoldsNoneOfThisProgramsOutput) {
    EXPECT_TRUE(agent::test::desktopHeldByTheSession());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == kFindFlag) return findWindowAndExit(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
