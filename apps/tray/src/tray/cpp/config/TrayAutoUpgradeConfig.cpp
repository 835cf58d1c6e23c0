/*
 * Looks up the tray's application file name in tray.properties beside the program; an unreadable
 * file and a missing key both give an empty optional.
 */
#include "config/TrayAutoUpgradeConfig.h"

#include "config/TrayPropertiesModel.h"

namespace tray {

TrayAutoUpgradeConfig::TrayAutoUpgradeConfig(std::shared_ptr<const ApplicationFileModel> application)
    : application_(std::move(application)) {}

std::optional<std::string> TrayAutoUpgradeConfig::trayApplicationFileName() const {
    return TrayPropertiesModel::create(*application_, "tray.properties")->property("tray.application.filename");
}

} // namespace tray
