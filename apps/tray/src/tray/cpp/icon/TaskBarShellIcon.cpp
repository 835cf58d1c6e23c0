#include "icon/TaskBarShellIcon.h"

namespace tray {

TaskBarShellIcon::TaskBarShellIcon(WindowMessageHandler& window, ShellNotifyIcon& shell,
                                   std::chrono::milliseconds retryInterval)
    : shell_(shell), retryTimer_(window, retryInterval, [this] { retry(); }, false) {
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    if (taskbarCreated != 0) {
        taskbarCreated_ = window.addHandler(taskbarCreated, [this](WPARAM, LPARAM) {
            onTaskbarCreated();
            return true;
        });
    }
}

TaskBarShellIcon::~TaskBarShellIcon() {
    taskbarCreated_.reset();
    if (current_) {
        shell_.notify(NIM_DELETE, *current_);
    }
}

void TaskBarShellIcon::apply(const NOTIFYICONDATAW& record) {
    if (pending_) {
        retryTimer_.stopTimer();
        pending_.reset();
    }
    applyNow(record);
}

void TaskBarShellIcon::applyNow(const NOTIFYICONDATAW& record) {
    bool accepted;
    if (current_) {
        accepted = shell_.notify(NIM_MODIFY, record) != FALSE;
        if (accepted && versionPending_) {
            versionPending_ = shell_.notify(NIM_SETVERSION, record) == FALSE;
        }
        // A shell that lost the icon refuses the change; the icon then goes in afresh. A
        // shell that still has it refuses the add as a duplicate, and the change is retried.
        if (!accepted) {
            accepted = add(record);
        }
    } else {
        accepted = add(record);
    }
    if (accepted) {
        current_ = std::make_unique<NOTIFYICONDATAW>(record);
    } else {
        pending_ = std::make_unique<NOTIFYICONDATAW>(record);
    }
    if (pending_ || versionPending_) {
        retryTimer_.startTimer();
    }
}

bool TaskBarShellIcon::add(const NOTIFYICONDATAW& record) {
    if (shell_.notify(NIM_ADD, record) == FALSE) {
        return false;
    }
    // The icon is in the shell from here on, whatever the version call answers: adding it
    // again would only be refused as a duplicate.
    versionPending_ = shell_.notify(NIM_SETVERSION, record) == FALSE;
    return true;
}

void TaskBarShellIcon::retry() {
    if (pending_) {
        std::unique_ptr<NOTIFYICONDATAW> record = std::move(pending_);
        applyNow(*record);
    } else if (current_ && versionPending_) {
        versionPending_ = shell_.notify(NIM_SETVERSION, *current_) == FALSE;
        if (versionPending_) {
            retryTimer_.startTimer();
        }
    }
}

void TaskBarShellIcon::onTaskbarCreated() {
    if (!current_ && !pending_) {
        return;
    }
    std::unique_ptr<NOTIFYICONDATAW> record = pending_ ? std::move(pending_) : std::move(current_);
    retryTimer_.stopTimer();
    current_.reset();
    versionPending_ = false;
    // An old balloon is not shown again by the restarted shell.
    record->uFlags &= ~static_cast<UINT>(NIF_INFO);
    applyNow(*record);
}

} // namespace tray
