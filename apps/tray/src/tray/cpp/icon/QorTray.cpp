#include "icon/QorTray.h"

#include "config/Utf8.h"
#include "icon/ShellText.h"
#include "icon/TaskBarShellIcon.h"
#include "icon/TrayIconFactory.h"
#include "window/WmTimer.h"

#include <iostream>
#include <stdexcept>

namespace tray {

namespace {
constexpr UINT kShellVersion = 4; // NOTIFYICON_VERSION_4
constexpr UINT kBalloonUserClick = WM_USER + 5; // NIN_BALLOONUSERCLICK
constexpr UINT kShowTip = 0x80; // NIF_SHOWTIP

// The record's size field is the size of the record as built, never a fixed number: the
// shipped 32-bit build sends 956 bytes, the 64-bit test build 976.
static_assert(sizeof(void*) != 4 || sizeof(NOTIFYICONDATAW) == 956, "the full record of the 32-bit shell");

DWORD balloonIconFlags(types::NotificationLevel level) {
    switch (level) {
    case types::NotificationLevel::Info:
        return NIIF_INFO;
    case types::NotificationLevel::Warning:
        return NIIF_WARNING;
    case types::NotificationLevel::Error:
        return NIIF_ERROR;
    }
    throw std::out_of_range("QorTray.setBalloon: Error: Unhandled Level returned from balloon.getType");
}
} // namespace

struct QorTray::Impl {
    Impl(WindowMessageHandler& window, std::shared_ptr<ContextMenuFactory::Menu> menu,
         std::shared_ptr<TrayActionController> actions, std::shared_ptr<TrayIconFactory> iconFactory,
         ShellNotifyIcon& shell)
        : window(window), menu(std::move(menu)), actions(std::move(actions)), iconFactory(std::move(iconFactory)),
          record(), iconMessages(window.addHandler(kIconMessage,
                                                   [this](WPARAM wParam, LPARAM lParam, LRESULT& result) {
                                                       return onIconMessage(wParam, lParam, result);
                                                   })),
          balloonClickTimer(window, kBalloonClickDelay, [this] { onBalloonClickTimer(); }, false),
          shellIcon(window, shell) {
        // The size of the record this program was built with (956 bytes in the 32-bit build).
        record.cbSize = sizeof(NOTIFYICONDATAW);
        record.hWnd = window.hwnd();
        record.uID = 0;
        record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | kShowTip;
        record.uCallbackMessage = kIconMessage;
        record.hIcon = this->iconFactory->offlineIcon().handle();
        record.uVersion = kShellVersion;
    }

    void applyIfShown() {
        if (shown) {
            shellIcon.apply(record);
        }
    }

    // A picture or tip change sent to the shell must not show the last balloon again; one
    // recorded before the first show still waits for that show.
    void applyChangeIfShown() {
        if (shown) {
            record.uFlags &= ~static_cast<UINT>(NIF_INFO);
        }
        applyIfShown();
    }

    bool onIconMessage(WPARAM wParam, LPARAM lParam, LRESULT& result) {
        switch (LOWORD(lParam)) {
        case WM_CONTEXTMENU: {
            // The anchor point of a version-4 icon: signed screen coordinates, which are
            // negative on a monitor left of or above the primary one.
            const POINT point{static_cast<short>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam))};
            menu->show(point);
            return true;
        }
        case WM_LBUTTONDBLCLK:
            actions->openUi();
            return true;
        case kBalloonUserClick:
            std::cout << "Balloon clicked" << std::endl;
            balloonClickTimer.startTimer();
            result = 1;
            return true;
        default:
            return false;
        }
    }

    void onBalloonClickTimer() {
        // A click on the balloon that opened the menu is not a request for the console.
        if (menu->isOpen()) {
            std::cout << "Context menu was open. Not launching UI process" << std::endl;
            return;
        }
        std::cout << "Context menu was closed. Launching UI process" << std::endl;
        actions->openUi();
    }

    WindowMessageHandler& window;
    std::shared_ptr<ContextMenuFactory::Menu> menu;
    std::shared_ptr<TrayActionController> actions;
    std::shared_ptr<TrayIconFactory> iconFactory;
    NOTIFYICONDATAW record;
    bool shown = false;
    HandlerRegistration iconMessages;
    WmTimer balloonClickTimer;
    // Last member: leaving, the icon goes from the shell before the timer and the handler.
    TaskBarShellIcon shellIcon;
};

QorTray::QorTray(WindowMessageHandler& window, std::shared_ptr<ContextMenuFactory::Menu> menu,
                 std::shared_ptr<TrayActionController> actions, std::shared_ptr<TrayIconFactory> iconFactory,
                 ShellNotifyIcon& shell)
    : impl_(std::make_shared<Impl>(window, std::move(menu), std::move(actions), std::move(iconFactory), shell)) {}

QorTray::~QorTray() = default;

bool QorTray::isShown() const {
    return impl_->shown;
}

void QorTray::show() {
    if (impl_->shown) {
        return;
    }
    // Shown from here on even when the shell refuses: the retry takes over.
    impl_->shown = true;
    impl_->shellIcon.apply(impl_->record);
}

void QorTray::showNoSplash() {
    show();
}

void QorTray::setToolTip(const TrayIconToolTip& toolTip) {
    const std::string title = toolTip.title();
    const std::string text = toolTip.text();
    std::string tip = title;
    if (!title.empty() && !text.empty()) {
        tip += "\n";
    }
    tip += text;
    copyShellText(impl_->record.szTip, std::size(impl_->record.szTip), fromUtf8(tip));
    impl_->applyChangeIfShown();
}

void QorTray::setIcon(const TrayIcon& icon) {
    impl_->record.hIcon = icon.handle();
    impl_->applyChangeIfShown();
}

void QorTray::showBalloon(const TrayBalloon& balloon) {
    NOTIFYICONDATAW& record = impl_->record;
    // A balloon still up would otherwise keep the shell from showing the new one.
    record.uFlags |= NIF_INFO;
    record.szInfo[0] = L'\0';
    record.szInfoTitle[0] = L'\0';
    impl_->applyIfShown();

    record.uFlags |= NIF_INFO;
    copyShellText(record.szInfo, std::size(record.szInfo), fromUtf8(balloon.getText()));
    copyShellText(record.szInfoTitle, std::size(record.szInfoTitle), fromUtf8(balloon.getTitle()));
    record.dwInfoFlags = balloonIconFlags(balloon.getType());
    impl_->applyIfShown();
}

} // namespace tray
