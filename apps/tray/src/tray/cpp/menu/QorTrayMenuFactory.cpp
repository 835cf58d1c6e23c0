#include "menu/QorTrayMenuFactory.h"

#include "errors/Checks.h"
#include "menu/AboutBox.h"
#include "tray_ids.h"
#include "window/MessageOnlyWindow.h"

namespace tray {
namespace {

struct MenuDestroyer {
    using pointer = HMENU;
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<HMENU, MenuDestroyer>;

struct ResourceContextMenu final : ContextMenuFactory::Menu, std::enable_shared_from_this<ResourceContextMenu> {
    explicit ResourceContextMenu(MessageOnlyWindow& window)
        : menu_(throwLastErrorIfNull(LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU)))),
          subMenu_(throwLastErrorIfNull(GetSubMenu(menu_.get(), 0))),
          window_(window),
          commandRegistration_(window.addHandler(
              WM_COMMAND, WindowMessageHandler::SimpleHandler([this](WPARAM wParam, LPARAM lParam) {
                  return onCommand(wParam, lParam);
              }))) {}

    void update(const TrayActionController::ActionConstraints& constraints) override {
        enable(ID_BACKUP_NOW, constraints.canBackupNow());
        enable(ID_CANCEL_BACKUP, constraints.canCancel());
        enable(IDM_EXIT, constraints.canExit());
        enable(ID_OPEN, constraints.canOpen());
    }

    BOOL show(POINT point) override {
        SetForegroundWindow(window_.hwnd());
        const bool rightAligned = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0;
        open_ = true;
        const BOOL result = TrackPopupMenuEx(subMenu_, TPM_RIGHTBUTTON | (rightAligned ? TPM_RIGHTALIGN : TPM_LEFTALIGN),
                                             point.x, point.y, window_.hwnd(), nullptr);
        open_ = false;
        return result;
    }

    bool isOpen() const override { return open_; }

    void setControl(std::shared_ptr<TrayActionController> controller) override { controller_ = controller; }

private:
    void enable(UINT command, bool allowed) {
        EnableMenuItem(subMenu_, command, MF_BYCOMMAND | (allowed ? MF_ENABLED : MF_DISABLED | MF_GRAYED));
    }

    bool onCommand(WPARAM wParam, LPARAM lParam) {
        switch (LOWORD(wParam)) {
        case ID_BACKUP_NOW:
            withControl([](TrayActionController& c) { c.backupNow(); });
            return true;
        case ID_CANCEL_BACKUP:
            withControl([](TrayActionController& c) { c.cancelBackup(); });
            return true;
        case ID_OPEN:
            withControl([](TrayActionController& c) { c.openUi(); });
            return true;
        case IDM_EXIT:
            withControl([](TrayActionController& c) { c.exit(); });
            return true;
        case IDM_ABOUT:
            showAboutBox(wParam, lParam);
            return true;
        default:
            return false;
        }
    }

    template <class Action>
    void withControl(Action action) {
        const auto controller = controller_.lock();
        if (!controller) {
            requireArgument("control");
        }
        action(*controller);
    }

    MenuHandle menu_;
    HMENU subMenu_;
    MessageOnlyWindow& window_;
    bool open_ = false;
    std::weak_ptr<TrayActionController> controller_;
    HandlerRegistration commandRegistration_;
};

} // namespace

std::shared_ptr<ContextMenuFactory::Menu> QorTrayMenuFactory::create(MessageOnlyWindow& window) {
    return std::make_shared<ResourceContextMenu>(window);
}

} // namespace tray
