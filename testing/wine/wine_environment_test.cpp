// What every headless Windows test relies on: message-only windows and their timers
// work without an X display, and a desktop that holds none of the test's output.
#include "session_desktop.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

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

TEST(WineEnvironment, TheDesktopIsTheSessionHoldersSoItHoldsNoneOfThisProgramsOutput) {
    EXPECT_TRUE(agent::test::desktopHeldByTheSession());
}

} // namespace
