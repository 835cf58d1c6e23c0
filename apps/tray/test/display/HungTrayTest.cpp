// A running tray that stops answering must not hang the next start of the tray.
#include "support/TrayUnderTest.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <vector>

namespace tray::test {
namespace {

using namespace std::chrono_literals;

// Every thread of the process stopped, as a hung program's, until destroyed.
class SuspendedProcess {
public:
    explicit SuspendedProcess(DWORD processId) {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != processId) continue;
            if (const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
                if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
                    threads_.push_back(thread);
                } else {
                    CloseHandle(thread);
                }
            }
        }
        CloseHandle(snapshot);
    }
    ~SuspendedProcess() {
        for (const HANDLE thread : threads_) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    std::size_t threads() const { return threads_.size(); }

private:
    std::vector<HANDLE> threads_;
};

TEST(HungTray, ASecondStartGivesUpOnAHungTrayWithALineOnStandardErrorAndExitCode0) {
    TrayRunLock lock;
    InstallationTree tree;
    TrayRun first(tree, L"-min");
    const HWND window = waitForTrayWindow(first.processId(), 20s);
    ASSERT_NE(window, nullptr);
    {
        SuspendedProcess hung(first.processId());
        ASSERT_GT(hung.threads(), 0u);
        const auto started = std::chrono::steady_clock::now();
        TrayRun second(tree, L"-close");
        // Looking for the window takes at most 3 s, handing over at most 5 s more.
        ASSERT_EQ(second.waitForExit(20s), 0u) << "the second start hangs with the first";
        const auto took = std::chrono::steady_clock::now() - started;
        RecordProperty("second_start_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        const std::string errors = second.standardError();
        EXPECT_TRUE(errors.find("Other window was not found") != std::string::npos ||
                    errors.find("The running tray did not answer within") != std::string::npos)
            << errors;
    }
    // The first tray goes on once it answers again, and its command line never arrived.
    EXPECT_FALSE(first.waitForExit(1s).has_value());
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(first.waitForExit(20s), 0u);
}

} // namespace
} // namespace tray::test
