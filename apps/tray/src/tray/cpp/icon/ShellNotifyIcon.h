#pragma once

#include <windows.h>
#include <shellapi.h>

namespace tray {

// The shell's notify-icon call, behind a seam so that tests can record and script it.
class ShellNotifyIcon {
public:
    // TRUE when the shell accepted the message (NIM_ADD, NIM_MODIFY, NIM_DELETE, NIM_SETVERSION).
    virtual BOOL notify(DWORD message, const NOTIFYICONDATAW& record) = 0;
    virtual ~ShellNotifyIcon() = default;

    // Shell_NotifyIconW.
    static ShellNotifyIcon& system();
};

} // namespace tray
