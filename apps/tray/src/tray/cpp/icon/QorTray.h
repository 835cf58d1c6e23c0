#pragma once

#include "actions/TrayActionController.h"
#include "balloon/TrayBalloonController.h"
#include "cmdline/QorTrayCommandLineHandler.h"
#include "icon/ShellNotifyIcon.h"
#include "iconcontrol/TrayIconController.h"
#include "menu/ContextMenuFactory.h"
#include "window/WindowMessageHandler.h"

#include <chrono>
#include <memory>

namespace tray {

class TrayIconFactory;

// The tray's one icon in the notification area: its picture, tool tip and balloons, and
// what its mouse messages do (the context menu on a right click, the console on a double
// click or on a click on a balloon). Hidden until shown; changes made before are kept for
// the first add.
class QorTray final : public QorTrayCommandLineHandler::TrayLauncher,
                      public TrayIconController::View,
                      public TrayBalloonController::View {
public:
    // The icon's callback message on the window.
    static constexpr UINT kIconMessage = WM_USER + 1;
    static constexpr std::chrono::milliseconds kBalloonClickDelay{500};

    QorTray(WindowMessageHandler& window, std::shared_ptr<ContextMenuFactory::Menu> menu,
            std::shared_ptr<TrayActionController> actions, std::shared_ptr<TrayIconFactory> iconFactory,
            ShellNotifyIcon& shell = ShellNotifyIcon::system());
    ~QorTray() override;

    QorTray(const QorTray&) = delete;
    QorTray& operator=(const QorTray&) = delete;

    bool isShown() const override;
    void show() override;
    void showNoSplash() override;

    void setToolTip(const TrayIconToolTip& toolTip) override;
    void setIcon(const TrayIcon& icon) override;

    // Raises std::out_of_range "QorTray.setBalloon: Error: Unhandled Level returned from
    // balloon.getType" for a level without a balloon icon.
    void showBalloon(const TrayBalloon& balloon) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tray
