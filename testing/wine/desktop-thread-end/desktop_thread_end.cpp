// Has the prefix's desktop process run one thread that ends at once, as the desktop process
// does now and then with threads of its own; the desktop must outlive it
// (desktop_outlives_test.sh). It links no window library, so it is never a user of the
// desktop itself and the holder stays the only one.
//
// usage: desktop_thread_end.exe   (exit code 0 once the thread has ended, 1 otherwise)
#include "desktop_process.h"

#include <cstdio>

int main() {
    const auto desktop = agent::test::findDesktopProcess();
    if (!desktop) {
        std::fprintf(stderr, "no desktop process runs\n");
        return 1;
    }
    const HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                           PROCESS_VM_WRITE | PROCESS_VM_READ,
                                       FALSE, desktop->id);
    if (!process) {
        std::fprintf(stderr, "cannot open the desktop process %lu (error %lu)\n", desktop->id, GetLastError());
        return 1;
    }
    // Sleep(0) lies at the same address in every process of the prefix: Wine loads kernel32
    // at one base for all of them.
    const auto sleepZero = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Sleep")));
    const HANDLE thread = CreateRemoteThread(process, nullptr, 0, sleepZero, nullptr, 0, nullptr);
    if (!thread) {
        std::fprintf(stderr, "cannot start a thread in the desktop process %lu (error %lu)\n", desktop->id,
                     GetLastError());
        CloseHandle(process);
        return 1;
    }
    const bool ended = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    if (!ended) std::fprintf(stderr, "the thread in the desktop process %lu did not end\n", desktop->id);
    else std::printf("a thread of the desktop process %lu ended\n", desktop->id);
    CloseHandle(thread);
    CloseHandle(process);
    return ended ? 0 : 1;
}
