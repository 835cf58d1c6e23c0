#pragma once

#include "config/ApplicationConfig.h"
#include "upgrade/AutoUpgradeController.h"

#include <memory>
#include <string>

namespace tray {

// Starts the new tray with "-qor_dir" <installation folder> "-min" "-nosplash" from its own
// folder and lets it run on its own.
class UpgradedTrayLauncherImpl final : public AutoUpgradeController::TrayLauncher {
public:
    // The installation folder in the text form that enters the installation GUID, so the
    // new tray computes the same GUID.
    static std::unique_ptr<AutoUpgradeController::TrayLauncher> create(
        const QorApplicationConfig::InstallPathSupplier& installPath);

    explicit UpgradedTrayLauncherImpl(std::string installFolder);

    // Raises Poco::SystemException "Error during launching of updated tray: " and the
    // system's text of the failure.
    void launch(const Poco::Path& path) override;

private:
    std::string installFolder_;
};

} // namespace tray
