// Holds a Wine prefix's desktop for a whole test session. Wine 8 ends a prefix's desktop
// process (explorer.exe /desktop) about a second after the last process attached to the
// desktop has gone; the next processes then start a new one, and those that create their
// first window while it is starting get no window (error 0). A test run that goes quiet
// in one prefix for a moment (all its test slots busy with the other prefix) would meet
// that at random. This program stays attached, with one message-only window, until the
// session ends it.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HWND window = nullptr;
    // Started right after the session's warm-up, alone; a few tries cover a slow start.
    for (int attempt = 0; attempt < 50 && !window; ++attempt) {
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (!window) Sleep(200);
    }
    if (!window) return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
