/*
 * Supplies the auto-upgrade controller with its configuration.
 */
#pragma once

#include "config/ApplicationFileModel.h"
#include "upgrade/AutoUpgradeController.h"

#include <memory>

namespace tray {

class TrayAutoUpgradeConfig final : public AutoUpgradeController::Config {
public:
    explicit TrayAutoUpgradeConfig(std::shared_ptr<const ApplicationFileModel> application);
    // Reads tray.properties anew on every call.
    std::optional<std::string> trayApplicationFileName() const override;

private:
    // Dereferenced without a test, so it must not be null; sharing ownership keeps the model alive
    // for later reads.
    std::shared_ptr<const ApplicationFileModel> application_;
};

} // namespace tray
