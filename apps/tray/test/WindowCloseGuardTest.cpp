/*
 * Checks how a guard on the tray's window turns its closing or destruction into the end of the
 * message loop. WM_CLOSE asks for exit code 0 and leaves the window standing, while destruction
 * under a living guard gives code 1 and an error line. Once the guard is gone, destruction is
 * silent. The last test runs the message loop itself and reads its return value.
 */
#include "TrayTestSupport.h"

#include "app/TrayApplication.h"
#include "app/WindowCloseGuard.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

#include <gtest/gtest.h>

#include <optional>

namespace tray {
namespace {

using test::StreamCapture;

// The exit code of a WM_QUIT waiting in this thread's queue, if one is.
std::optional<WPARAM> pendingQuit() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Tested before dispatching, since WM_QUIT belongs to no window. Taking it off the queue
        // also keeps it from ending a later test's loop.
        if (message.message == WM_QUIT) return message.wParam;
        DispatchMessageW(&message);
    }
    return std::nullopt;
}

TEST(WindowCloseGuard, CloseQuitsWithExitCode0AndKeepsTheWindow) {
    MessageOnlyWindow window(HWND_MESSAGE, "TrayCloseGuardTest");
    WindowCloseGuard guard(window);
    StreamCapture output(std::cout);
    EXPECT_EQ(SendMessageW(window.hwnd(), WM_CLOSE, 0, 0), 0);
    // The default handling of WM_CLOSE would destroy the window, so this shows that the guard
    // answered the message itself.
    EXPECT_TRUE(IsWindow(window.hwnd()));
    EXPECT_EQ(pendingQuit(), WPARAM{0});
    EXPECT_EQ(output.text(), "WM_CLOSE received: quitting\n");
}

TEST(WindowCloseGuard, UnexpectedDestructionQuitsWithExitCode1AndTheExecutorStillSeesIt) {
    MessageOnlyWindow window(HWND_MESSAGE, "TrayCloseGuardTest");
    WindowCmdExecutor executor(window);
    WindowCloseGuard guard(window);
    StreamCapture errors;
    ASSERT_TRUE(DestroyWindow(window.hwnd()));
    EXPECT_EQ(pendingQuit(), WPARAM{1});
    EXPECT_EQ(errors.text(), "The tray's window was destroyed while the tray ran: quitting\n");
    // The executor saw WM_DESTROY too: a command given now runs at once on this thread.
    bool ran = false;
    struct Flag : functional::ExecutableCmd {
        explicit Flag(bool& ran) : ran(ran) {}
        void execute() override { ran = true; }
        bool& ran;
    };
    std::unique_ptr<functional::ExecutableCmd> command = std::make_unique<Flag>(ran);
    executor.execute(command);
    EXPECT_TRUE(ran);
}

TEST(WindowCloseGuard, DestructionAfterTheGuardIsGoneIsExpectedAndQuiet) {
    auto window = std::make_unique<MessageOnlyWindow>(HWND_MESSAGE, "TrayCloseGuardTest");
    { WindowCloseGuard guard(*window); }
    StreamCapture errors;
    window.reset();
    EXPECT_EQ(pendingQuit(), std::nullopt);
    EXPECT_EQ(errors.text(), "");
}

TEST(PumpMessages, DispatchesUntilQuitAndReturnsItsCode) {
    MessageOnlyWindow window(HWND_MESSAGE, "TrayPumpTest");
    WindowCmdExecutor executor(window);
    struct Quit : functional::ExecutableCmd {
        void execute() override { PostQuitMessage(3); }
    };
    std::unique_ptr<functional::ExecutableCmd> command = std::make_unique<Quit>();
    executor.execute(command);
    // The 3 given to PostQuitMessage comes back as the loop's result.
    EXPECT_EQ(pumpMessages(GetModuleHandleW(nullptr)), 3);
}

} // namespace
} // namespace tray
