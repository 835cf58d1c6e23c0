#pragma once

#include "icon/ShellNotifyIcon.h"
#include "window/WindowMessageHandler.h"
#include "window/WmTimer.h"

#include <chrono>
#include <memory>

namespace tray {

// Keeps one icon in the shell's notification area: adds it, changes it, retries what the
// shell refused every five seconds and adds it anew when the shell restarts ("TaskbarCreated").
// Removes it when destroyed.
class TaskBarShellIcon {
public:
    static constexpr std::chrono::milliseconds kRetryInterval{5000};

    TaskBarShellIcon(WindowMessageHandler& window, ShellNotifyIcon& shell = ShellNotifyIcon::system(),
                     std::chrono::milliseconds retryInterval = kRetryInterval);
    ~TaskBarShellIcon();

    TaskBarShellIcon(const TaskBarShellIcon&) = delete;
    TaskBarShellIcon& operator=(const TaskBarShellIcon&) = delete;

    // Hands the record to the shell: a change while the icon is there, an add otherwise.
    void apply(const NOTIFYICONDATAW& record);

private:
    void applyNow(const NOTIFYICONDATAW& record);
    bool add(const NOTIFYICONDATAW& record);
    void retry();
    void onTaskbarCreated();

    ShellNotifyIcon& shell_;
    // The record the shell holds; none while the icon is not in the shell.
    std::unique_ptr<NOTIFYICONDATAW> current_;
    // A record the shell refused, waiting for the retry.
    std::unique_ptr<NOTIFYICONDATAW> pending_;
    // The shell took the icon but not its version: only the version call is retried.
    bool versionPending_ = false;
    WmTimer retryTimer_;
    HandlerRegistration taskbarCreated_;
};

} // namespace tray
