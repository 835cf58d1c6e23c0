#pragma once

#include "functional/CmdExecutor.h"
#include "window/WindowMessageHandler.h"

#include <deque>
#include <memory>
#include <mutex>

namespace tray {

// Runs commands on the thread of a window, in the order they were appended, from that
// thread's message loop. Wakes the loop with one WM_USER per batch. Once the window has
// been destroyed, a command given on the window's thread runs at once and a command given
// on any other thread is dropped: a queued command never runs off the window's thread.
class WindowCmdExecutor final : public functional::CmdExecutor {
public:
    // The window must outlive the executor; construct on the window's thread.
    explicit WindowCmdExecutor(WindowMessageHandler& window);
    ~WindowCmdExecutor() override;

    WindowCmdExecutor(const WindowCmdExecutor&) = delete;
    WindowCmdExecutor& operator=(const WindowCmdExecutor&) = delete;

    using functional::CmdExecutor::execute;
    // Any thread.
    void execute(std::unique_ptr<functional::ExecutableCmd>& command) override;

private:
    bool onUserMessage(LPARAM lParam);
    bool onDestroy();
    void drain();

    WindowMessageHandler& window_;
    const DWORD windowThread_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<functional::ExecutableCmd>> queue_;
    // A WM_USER is on its way and no drain has yet found the queue empty after it.
    bool wakePending_ = false;
    bool destroyed_ = false;
    HandlerRegistration userMessageRegistration_;
    HandlerRegistration destroyRegistration_;
};

} // namespace tray
