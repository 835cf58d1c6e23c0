#include "window/WindowCmdExecutor.h"

#include "errors/ErrUtils.h"

#include <iostream>

namespace tray {

WindowCmdExecutor::WindowCmdExecutor(WindowMessageHandler& window)
    : window_(window), windowThread_(GetWindowThreadProcessId(window.hwnd(), nullptr)) {
    userMessageRegistration_ = window_.addHandler(
        WM_USER, WindowMessageHandler::SimpleHandler(
                     [this](WPARAM, LPARAM lParam) { return onUserMessage(lParam); }));
    destroyRegistration_ = window_.addHandler(
        WM_DESTROY, WindowMessageHandler::SimpleHandler([this](WPARAM, LPARAM) { return onDestroy(); }));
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
    if (post && !PostMessageW(window_.hwnd(), WM_USER, 0, reinterpret_cast<LPARAM>(this))) {
        // Without the wake-up nothing would drain the queue; the next command tries again.
        const std::string reason = ErrUtils::formatLastError();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wakePending_ = false;
        }
        std::cerr << "WindowCmdExecutor: could not post WM_USER: " << reason << std::flush;
    }
}

bool WindowCmdExecutor::onUserMessage(LPARAM lParam) {
    drain();
    return lParam == reinterpret_cast<LPARAM>(this);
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

void WindowCmdExecutor::drain() {
    for (;;) {
        std::unique_ptr<functional::ExecutableCmd> command;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                wakePending_ = false;
                return;
            }
            command = std::move(queue_.front());
            queue_.pop_front();
        }
        invokeGuarded([&command] { command->execute(); });
    }
}

} // namespace tray
