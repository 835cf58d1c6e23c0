/*
 * Shows the tray's pop-up menu and turns its commands into controller calls. show() blocks while
 * the menu is tracked; the chosen item comes as WM_COMMAND to the window, whose handler,
 * registered in the constructor, calls onCommand(). update() sets which items are greyed, and the
 * controller is looked up only when a command runs.
 */
#include "menu/ResourceContextMenu.h"

#include "errors/Checks.h"
#include "menu/AboutBox.h"
#include "tray_ids.h"
#include "window/MessageOnlyWindow.h"

namespace tray {

// A menu bar resource cannot be tracked itself, so the pop-up at position 0 is taken; menu_ owns
// it and destroys it. The registration is declared last, so the handler, which captures this, is
// added once the other members are ready.
ResourceContextMenu::ResourceContextMenu(MessageOnlyWindow& window)
    : menu_(throwLastErrorIfNull(LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU)))),
      subMenu_(throwLastErrorIfNull(GetSubMenu(menu_.get(), 0))),
      window_(window),
      commandRegistration_(window.addHandler(
          WM_COMMAND, WindowMessageHandler::SimpleHandler(
                          [this](WPARAM wParam, LPARAM lParam) { return onCommand(wParam, lParam); }))) {}

void ResourceContextMenu::update(const TrayActionController::ActionConstraints& constraints) {
    enable(ID_BACKUP_NOW, constraints.canBackupNow());
    enable(ID_CANCEL_BACKUP, constraints.canCancel());
    enable(IDM_EXIT, constraints.canExit());
    enable(ID_OPEN, constraints.canOpen());
}

BOOL ResourceContextMenu::show(POINT point) {
    // Without a foreground owner window the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window_.hwnd());
    const bool rightAligned = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0;
    open_ = true;
    const BOOL result = TrackPopupMenuEx(subMenu_, TPM_RIGHTBUTTON | (rightAligned ? TPM_RIGHTALIGN : TPM_LEFTALIGN),
                                         point.x, point.y, window_.hwnd(), nullptr);
    open_ = false;
    return result;
}

bool ResourceContextMenu::isOpen() const {
    return open_;
}

void ResourceContextMenu::setControl(std::shared_ptr<TrayActionController> controller) {
    controller_ = controller;
}

void ResourceContextMenu::enable(UINT command, bool allowed) {
    EnableMenuItem(subMenu_, command, MF_BYCOMMAND | (allowed ? MF_ENABLED : MF_DISABLED | MF_GRAYED));
}

bool ResourceContextMenu::onCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case ID_BACKUP_NOW:
        withControl([](TrayActionController& control) { control.backupNow(); });
        return true;
    case ID_CANCEL_BACKUP:
        withControl([](TrayActionController& control) { control.cancelBackup(); });
        return true;
    case ID_OPEN:
        withControl([](TrayActionController& control) { control.openUi(); });
        return true;
    case IDM_EXIT:
        withControl([](TrayActionController& control) { control.exit(); });
        return true;
    // About needs no controller, so it works when none is set.
    case IDM_ABOUT:
        showAboutBox(wParam, lParam);
        return true;
    default:
        return false;
    }
}

template <class Action>
void ResourceContextMenu::withControl(Action action) {
    // The locked pointer keeps the controller alive until the action returns.
    const auto controller = controller_.lock();
    if (!controller) {
        requireArgument("control");
    }
    action(*controller);
}

} // namespace tray
