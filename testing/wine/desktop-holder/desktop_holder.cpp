// Keeps a Wine prefix's desktop for a whole test session; started by session.sh with its
// output going nowhere. Wine starts a prefix's desktop process (explorer.exe /desktop) from
// the first process that needs one and hands it that process's standard error. Had a test
// program started it, the desktop would hold the test runner's output pipe for as long as
// any process kept the desktop, and ctest, which waits for that pipe to close, would keep a
// passed test running until its time-out. Holding the desktop from before the first test
// means no test program ever starts one.
//
// The holder starts the desktop itself, and checks that it did: a desktop that another
// process started ends about a second after that process's last window, and a holder that
// joins it while it closes loses its window with it. It then stays until the desktop ends
// (it exits so that the session can tell) or the session ends it.
//
// Wine 8's server counts the threads attached to a desktop as its users, and closes the
// desktop a second after a user leaves if the users left are as many as the desktop
// process's threads: then, it reckons, only the desktop process itself is left. A thread of
// the desktop process that ends is no longer a user but still one of that process's
// threads when the server counts, so each time the desktop process ends one of its own
// threads while the holder's one thread is the only other user, the desktop closes under
// the holder. The holder therefore keeps a second thread attached to the desktop for as
// long as it holds it: with two users of its own beside the desktop process, the count
// never comes out even.
//
// usage: desktop_holder.exe <ready-file>   (created once the desktop is held)
#include "FirstWindow.h"
#include "desktop_process.h"

#include <shellapi.h>

namespace {

// Exit codes; session.sh names each in its messages.
enum HolderExit : int {
    kUsage = 10,
    kNoWindow = 11,
    kDesktopNotStartedByHolder = 12,
    kDesktopEnded = 13,
    kReadyFileNotWritten = 14,
    kNoSecondThread = 15,
};

bool markReady(const wchar_t* path) {
    const HANDLE ready = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return false;
    CloseHandle(ready);
    return true;
}

// The holder's second user of the desktop: a thread made once the process has its desktop
// is attached to it from its start, and stays until the desktop process ends.
DWORD WINAPI attendTheDesktop(void* desktopProcess) {
    WaitForSingleObject(static_cast<HANDLE>(desktopProcess), INFINITE);
    return 0;
}

// Keeps the window answering until the desktop process ends or the holder is told to quit.
int holdUntilTheDesktopEnds(HANDLE desktop) {
    for (;;) {
        if (MsgWaitForMultipleObjects(1, &desktop, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0) {
            return kDesktopEnded;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            DispatchMessageW(&message);
        }
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) return kUsage;
    const agent::test::FirstWindow window;
    if (!window.attached()) return kNoWindow;
    const auto desktop = agent::test::findDesktopProcess();
    if (!desktop || desktop->parentId != GetCurrentProcessId()) return kDesktopNotStartedByHolder;
    const HANDLE desktopProcess = OpenProcess(SYNCHRONIZE, FALSE, desktop->id);
    if (!desktopProcess) return kDesktopEnded;
    const HANDLE secondThread = CreateThread(nullptr, 0, attendTheDesktop, desktopProcess, 0, nullptr);
    if (!secondThread) return kNoSecondThread;
    CloseHandle(secondThread);
    if (!markReady(argv[1])) return kReadyFileNotWritten;
    const int exitCode = holdUntilTheDesktopEnds(desktopProcess);
    CloseHandle(desktopProcess);
    return exitCode;
}
