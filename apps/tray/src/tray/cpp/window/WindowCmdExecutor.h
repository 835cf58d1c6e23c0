#pragma once

#include "functional/CmdExecutor.h"
#include "window/WindowMessageHandler.h"
#include "window/WmTimer.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace tray {

// Runs commands on the thread of a window, in the order they were appended, from that
// thread's message loop, also from a nested loop that a running command enters (a dialog,
// a message box). Wakes the loop with a WM_USER whenever none is on its way. Once the
// window has been destroyed, a command given on the window's thread runs at once and a
// command given on any other thread is dropped: a queued command never runs off the
// window's thread.
class WindowCmdExecutor final : public functional::CmdExecutor {
public:
    // A wake-up can be lost (a full message queue refuses the post); commands still queued
    // then run at the latest one recovery interval later. Timer messages are never refused.
    static constexpr std::chrono::milliseconds kRecoveryInterval{1000};

    // The window must outlive the executor; construct on the window's thread.
    explicit WindowCmdExecutor(WindowMessageHandler& window,
                               std::chrono::milliseconds recoveryInterval = kRecoveryInterval);
    ~WindowCmdExecutor() override;

    WindowCmdExecutor(const WindowCmdExecutor&) = delete;
    WindowCmdExecutor& operator=(const WindowCmdExecutor&) = delete;

    using functional::CmdExecutor::execute;
    // Any thread.
    void execute(std::unique_ptr<functional::ExecutableCmd>& command) override;

private:
    bool onUserMessage(LPARAM lParam);
    bool onDestroy();
    void onRecoveryTimer();
    void drain();

    WindowMessageHandler& window_;
    const DWORD windowThread_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<functional::ExecutableCmd>> queue_;
    // A WM_USER of this executor has been posted and has not reached the window yet. It is
    // cleared when the message arrives, not when the queue runs empty: a command appended
    // while a drain runs (and may sit in a nested loop) posts a wake-up of its own.
    bool wakePending_ = false;
    bool destroyed_ = false;
    HandlerRegistration userMessageRegistration_;
    HandlerRegistration destroyRegistration_;
    WmTimer recoveryTimer_;
};

} // namespace tray
