/*
 * Passes commands from any thread to the window's thread through a queue guarded by a mutex. An
 * append posts one WM_USER unless one is already under way, and its arrival drains the queue; a
 * repeating timer drains whatever a failed post left behind. When WM_DESTROY arrives, the queue is
 * drained once more and later commands bypass it.
 */
#include "window/WindowCmdExecutor.h"

#include "errors/ErrUtils.h"

#include <iostream>

namespace tray {

WindowCmdExecutor::WindowCmdExecutor(WindowMessageHandler& window, std::chrono::milliseconds recoveryInterval)
    : window_(window),
      windowThread_(GetWindowThreadProcessId(window.hwnd(), nullptr)),
      recoveryTimer_(window, recoveryInterval, [this] { onRecoveryTimer(); }, true) {
    userMessageRegistration_ = window_.addHandler(
        WM_USER, WindowMessageHandler::SimpleHandler(
                     [this](WPARAM, LPARAM lParam) { return onUserMessage(lParam); }));
    destroyRegistration_ = window_.addHandler(
        WM_DESTROY, WindowMessageHandler::SimpleHandler([this](WPARAM, LPARAM) { return onDestroy(); }));
    recoveryTimer_.startTimer();
}

WindowCmdExecutor::~WindowCmdExecutor() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }
    destroyRegistration_.reset();
    userMessageRegistration_.reset();
}

void WindowCmdExecutor::execute(std::unique_ptr<functional::ExecutableCmd>& command) {
    bool post = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The command stays with the caller here, and the lock is released first so that a command
        // which calls execute again does not block on the mutex.
        if (destroyed_) {
            lock.unlock();
            if (GetCurrentThreadId() == windowThread_) {
                command->execute();
            }
            return;
        }
        queue_.push_back(std::move(command));
        if (!wakePending_) {
            wakePending_ = true;
            post = true;
        }
    }
    // Posted outside the lock. Ten commands appended before the message arrives cost one
    // successful post, because wakePending_ stays set.
    if (post && !PostMessageW(window_.hwnd(), WM_USER, 0, reinterpret_cast<LPARAM>(this))) {
        // The next command posts again, and the recovery timer drains what waits meanwhile.
        const std::string reason = ErrUtils::formatLastError();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wakePending_ = false;
        }
        std::cerr << "WindowCmdExecutor: could not post WM_USER: " << reason << std::flush;
    }
}

bool WindowCmdExecutor::onUserMessage(LPARAM lParam) {
    const bool ours = lParam == reinterpret_cast<LPARAM>(this);
    // Another sender's WM_USER also drains the queue, but it must not clear the flag and is
    // reported as not handled.
    if (ours) {
        std::lock_guard<std::mutex> lock(mutex_);
        wakePending_ = false;
    }
    drain();
    return ours;
}

bool WindowCmdExecutor::onDestroy() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        destroyed_ = true;
    }
    // Commands appended before the flag was set still run, here on the window's thread.
    drain();
    return true;
}

void WindowCmdExecutor::onRecoveryTimer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) {
            return;
        }
    }
    drain();
}

void WindowCmdExecutor::drain() {
    for (;;) {
        std::unique_ptr<functional::ExecutableCmd> command;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                return;
            }
            // Taken off the queue before it runs, with the lock released, so that a nested message
            // loop can drain the rest without running this command twice.
            command = std::move(queue_.front());
            queue_.pop_front();
        }
        invokeGuarded([&command] { command->execute(); });
    }
}

} // namespace tray
