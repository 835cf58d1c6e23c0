/*
 * Starts the upgraded tray as a process of its own, handing on the installation folder that was
 * read once at creation.
 */
#include "upgrade/UpgradedTrayLauncherImpl.h"

#include "errors/ErrUtils.h"
#include "process/TrayProcess.h"

#include <Poco/Exception.h>

namespace tray {

std::unique_ptr<AutoUpgradeController::TrayLauncher> UpgradedTrayLauncherImpl::create(
    const QorApplicationConfig::InstallPathSupplier& installPath) {
    return std::make_unique<UpgradedTrayLauncherImpl>(installPath.installPath().toString());
}

UpgradedTrayLauncherImpl::UpgradedTrayLauncherImpl(std::string installFolder)
    : installFolder_(std::move(installFolder)) {}

void UpgradedTrayLauncherImpl::launch(const Poco::Path& path) {
    // Made absolute first, so that parent() names the program's full folder even for a relative
    // path.
    const Poco::Path program = path.absolute();
    const std::vector<std::string> args{"-qor_dir", installFolder_, "-min", "-nosplash"};
    try {
        TrayProcess::launch(program.toString(), args, program.parent().toString()).close();
    } catch (const Poco::SystemException&) {
        // Only Poco::SystemException and types derived from it are reworded here; others reach the
        // caller unchanged.
        throw Poco::SystemException("Error during launching of updated tray: " + ErrUtils::formatLastError());
    }
}

} // namespace tray
