// Keeps a Wine prefix's desktop for a whole test session; started by session.sh with its
// output going nowhere. Wine starts a prefix's desktop process (explorer.exe /desktop) from
// the first process that needs it and hands it that process's standard error. Had a test
// program started it, the desktop would hold the test runner's output pipe for as long as
// any process kept the desktop, and ctest, which waits for that pipe to close, would keep a
// passed test running until its time-out. Holding the desktop from before the first test
// means no test program ever starts one.
// usage: desktop_holder.exe <ready-file>   (created once the desktop is held)
#include "FirstWindow.h"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) return 2;
    const agent::test::FirstWindow window;
    if (!window.attached()) return 1;
    const HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
