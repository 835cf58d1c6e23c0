#include "icon/ShellNotifyIcon.h"

namespace tray {

namespace {
class SystemShellNotifyIcon final : public ShellNotifyIcon {
public:
    BOOL notify(DWORD message, const NOTIFYICONDATAW& record) override {
        // The shell does not change the record; the call only lacks the const.
        return Shell_NotifyIconW(message, const_cast<NOTIFYICONDATAW*>(&record));
    }
};
} // namespace

ShellNotifyIcon& ShellNotifyIcon::system() {
    static SystemShellNotifyIcon shell;
    return shell;
}

} // namespace tray
