#pragma once

#include "cmdline/EvaluationHandler.h"

#include <memory>

namespace tray {

// Acts on the tray's command line: shows the icon, opens or closes the console, quits.
class QorTrayCommandLineHandler final : public EvaluationHandler {
public:
    // Opens and closes the agent's console (the UI launch controller).
    class UiLauncher {
    public:
        virtual void launchUi() = 0;
        virtual void closeUi() = 0;
        virtual ~UiLauncher() = default;
    };

    // Puts the tray's icon in the notification area.
    class TrayLauncher {
    public:
        virtual bool isShown() const = 0;
        virtual void show() = 0;
        virtual void showNoSplash() = 0;
        virtual ~TrayLauncher() = default;
    };

    QorTrayCommandLineHandler(std::shared_ptr<UiLauncher> uiLauncher, std::shared_ptr<TrayLauncher> trayLauncher);

    void onNoOption() override;
    void onBackupSilent() override;
    void onMin() override;
    void onMinNoSplash() override;
    void onClose() override;
    void onUpgrade() override;

private:
    std::shared_ptr<UiLauncher> uiLauncher_;
    std::shared_ptr<TrayLauncher> trayLauncher_;
};

} // namespace tray
