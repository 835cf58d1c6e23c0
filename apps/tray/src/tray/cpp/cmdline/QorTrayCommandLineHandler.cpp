/*
 * Carries out the chosen command through the two launchers. Commands can arrive repeatedly while
 * the tray runs, so the icon is requested only when it is not yet shown.
 */
#include "cmdline/QorTrayCommandLineHandler.h"

#include "errors/Checks.h"
#include "errors/ErrUtils.h"

#include <windows.h>

#include <iostream>

namespace tray {

QorTrayCommandLineHandler::QorTrayCommandLineHandler(std::shared_ptr<UiLauncher> uiLauncher,
                                                     std::shared_ptr<TrayLauncher> trayLauncher)
    : uiLauncher_(std::move(uiLauncher)), trayLauncher_(std::move(trayLauncher)) {
    if (!uiLauncher_) {
        requireArgument("uiLauncher");
    }
    if (!trayLauncher_) {
        requireArgument("trayLauncher");
    }
}

// The icon comes first, so it is already requested if launching the console fails.
void QorTrayCommandLineHandler::onNoOption() {
    if (!trayLauncher_->isShown()) {
        trayLauncher_->showNoSplash();
    }
    uiLauncher_->launchUi();
}

void QorTrayCommandLineHandler::onBackupSilent() {
    std::cout << "Silent backup command received via command line" << std::endl;
}

void QorTrayCommandLineHandler::onMin() {
    if (!trayLauncher_->isShown()) {
        trayLauncher_->show();
    }
}

void QorTrayCommandLineHandler::onMinNoSplash() {
    if (!trayLauncher_->isShown()) {
        trayLauncher_->showNoSplash();
    }
}

void QorTrayCommandLineHandler::onClose() {
    // The tray quits even when the console could not be closed.
    invokeGuarded([this] { uiLauncher_->closeUi(); });
    // This only posts WM_QUIT to the calling thread's queue and returns, so it must run on the
    // thread whose message loop is to end.
    PostQuitMessage(0);
}

// Makes sure the icon is there, without a splash and without opening the console.
void QorTrayCommandLineHandler::onUpgrade() {
    onMinNoSplash();
}

} // namespace tray
