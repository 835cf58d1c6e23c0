// The icon's conversation with the shell, against a recording shell: adds, changes,
// retries of refused calls and the re-add after a shell restart.
#include "IconTestFakes.h"
#include "icon/TaskBarShellIcon.h"
#include "window/MessageOnlyWindow.h"

#include <gtest/gtest.h>

namespace tray::test {
namespace {

using namespace std::chrono_literals;

// Keeps the sequences quick; the last test leaves this argument out to measure the default delay.
constexpr auto kShortRetry = 40ms;

NOTIFYICONDATAW recordWithTip(HWND window, const std::wstring& tip) {
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof(record);
    record.hWnd = window;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    record.uVersion = 4;
    // copy() writes no terminator and is bounded only by the tip's own length, so the text ends
    // properly because the record was zeroed, and tips must be shorter than szTip.
    tip.copy(record.szTip, tip.size());
    return record;
}

// Steps: a = apply a record with the next tip ("1", "2", ...), r = wait for the retry,
// c = the shell restarts ("TaskbarCreated"), w = three retry intervals pass with no call
// expected, x = the icon object ends.
struct ShellCase {
    const char* name;
    // Used up one per shell call, in order; once the list is empty, calls succeed. With {T, F} the
    // add is accepted, the version call refused and everything later accepted.
    std::deque<BOOL> answers;
    const char* steps;
    // The calls in order, separated by spaces; an exclamation mark follows a refused one.
    const char* expectedLog;
    // Tip of the record in the last call, when it matters.
    const wchar_t* lastTip;
};

class ShellSequence : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellSequence, CallsTheShellAsExpected) {
    const ShellCase& c = GetParam();
    MessageOnlyWindow window(HWND_MESSAGE, "TaskBarShellIconTest");
    RecordingShell shell;
    shell.answers = c.answers;
    // Held by pointer so that step x can end it. In the other cases it lives until the test
    // returns, after the log was compared, so its final delete does not show there.
    auto icon = std::make_unique<TaskBarShellIcon>(window, shell, kShortRetry);
    int applied = 0;
    for (const char* step = c.steps; *step; ++step) {
        switch (*step) {
        case 'a':
            icon->apply(recordWithTip(window.hwnd(), std::to_wstring(++applied)));
            break;
        case 'r': {
            // Taken before pumping, so only a call made during this wait counts as the retry.
            const std::size_t before = shell.calls.size();
            ASSERT_TRUE(pumpUntil([&] { return shell.calls.size() > before; }, 2s)) << "no retry; " << shell.log();
            break;
        }
        case 'c':
            // SendMessageW returns only after the window has handled the message, so the re-add is
            // in the log without pumping.
            SendMessageW(window.hwnd(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
            break;
        case 'w': {
            const std::size_t before = shell.calls.size();
            // Three intervals are 120 ms, time enough for a leftover retry timer to show itself.
            pumpFor(3 * kShortRetry);
            EXPECT_EQ(before, shell.calls.size()) << shell.log();
            break;
        }
        case 'x':
            icon.reset();
            break;
        }
    }
    EXPECT_EQ(c.expectedLog, shell.log());
    // Null where the tip does not matter, which includes the case that makes no call at all.
    if (c.lastTip) {
        ASSERT_FALSE(shell.calls.empty());
        EXPECT_EQ(std::wstring(c.lastTip), shell.calls.back().tip());
    }
}

const BOOL T = TRUE;
const BOOL F = FALSE;

// Example with {T, T, F, F} and steps aar: the first apply uses both T for add and version. The
// second has its modify refused and then its fallback add refused, so the change stays pending. At
// the retry the list is empty, the modify succeeds, and the last tip is 2. If the icon ends
// instead of waiting, the delete carries tip 1, the record the shell last accepted.
INSTANTIATE_TEST_SUITE_P(
    TaskBarShellIcon, ShellSequence,
    ::testing::Values(
        ShellCase{"FirstApplyAddsThenSetsTheVersion", {}, "a", "add version", L"1"},
        ShellCase{"LaterAppliesModify", {}, "aa", "add version modify", L"2"},
        ShellCase{"RefusedAddIsRetriedUntilAccepted", {F, F}, "arr", "add! add! add version", L"1"},
        ShellCase{"AcceptedAddWithFailedVersionRetriesOnlyTheVersion", {T, F}, "arw", "add version! version", L"1"},
        ShellCase{"FailedVersionIsRetriedWithTheNextChange", {T, F}, "aa", "add version! modify version", L"2"},
        ShellCase{"FailedVersionKeepsBeingRetried", {T, F, F}, "arr", "add version! version! version", L"1"},
        ShellCase{"RefusedModifyFallsBackToAFreshAdd", {T, T, F}, "aa", "add version modify! add version", L"2"},
        ShellCase{"RefusedModifyAndRefusedAddPendAndRetryTheChange", {T, T, F, F}, "aar",
                  "add version modify! add! modify", L"2"},
        ShellCase{"ANewRecordReplacesThePendingOneAndItsRetry", {F}, "aaw", "add! add version", L"2"},
        ShellCase{"RestartWithoutAnIconDoesNothing", {}, "c", "", nullptr},
        ShellCase{"RestartAddsTheCurrentRecordAnew", {}, "ac", "add version add version", L"1"},
        ShellCase{"RestartTakesThePendingRecord", {T, T, F, F}, "aac", "add version modify! add! add version", L"2"},
        ShellCase{"RestartWhileARefusedAddWaitsAddsIt", {F}, "acw", "add! add version", L"1"},
        ShellCase{"EndDeletesTheIcon", {}, "ax", "add version delete", L"1"},
        ShellCase{"EndWithoutAnIconCallsNothing", {F}, "ax", "add!", nullptr},
        ShellCase{"EndWithAPendingChangeDeletesTheIconTheShellHas", {T, T, F, F}, "aax",
                  "add version modify! add! delete", L"1"}),
    [](const ::testing::TestParamInfo<ShellCase>& info) { return std::string(info.param.name); });

TEST(TaskBarShellIcon, RestartDropsTheBalloonFlagOfTheRecord) {
    MessageOnlyWindow window(HWND_MESSAGE, "TaskBarShellIconTest");
    RecordingShell shell;
    TaskBarShellIcon icon(window, shell, kShortRetry);
    icon.apply(recordWithTip(window.hwnd(), L"tip"));
    ASSERT_TRUE(shell.calls.back().hasBalloon());
    SendMessageW(window.hwnd(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_EQ("add version add version", shell.log());
    // Calls 0 and 1 are the first add and version, so index 2 is the add after the restart. It
    // keeps the tip but not the balloon, which would otherwise pop up a second time.
    EXPECT_FALSE(shell.calls[2].hasBalloon());
    EXPECT_EQ(L"tip", shell.calls[2].tip());
}

TEST(TaskBarShellIcon, RefusedAddIsRetriedAfterFiveSeconds) {
    MessageOnlyWindow window(HWND_MESSAGE, "TaskBarShellIconTest");
    RecordingShell shell;
    shell.answers = {FALSE};
    // No interval is passed, so this measures the built-in retry delay.
    TaskBarShellIcon icon(window, shell);
    icon.apply(recordWithTip(window.hwnd(), L"tip"));
    // The limit lies above the upper bound checked below, so a retry that is somewhat late fails
    // with its measured time and not as a missing call.
    ASSERT_TRUE(pumpUntil([&] { return shell.calls.size() >= 2; }, 8s)) << shell.log();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(shell.calls[1].when - shell.calls[0].when);
    RecordProperty("retry_after_ms", std::to_string(waited.count()));
    std::cout << "refused add retried after " << waited.count() << " ms" << std::endl;
    // Allows 100 ms below five seconds and 1500 ms above, since timers and a busy machine are not
    // exact.
    EXPECT_GE(waited.count(), 4900);
    EXPECT_LE(waited.count(), 6500);
    EXPECT_EQ("add! add version", shell.log());
}

} // namespace
} // namespace tray::test
