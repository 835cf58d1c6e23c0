#pragma once

#include "config/ApplicationFileModel.h"
#include "instance/TrayApplicationLock.h"
#include "upgrade/AutoUpgradeController.h"

#include <memory>
#include <string>

namespace tray {

class AutoUpgradeController::Impl final : public AutoUpgradeController,
                                          public std::enable_shared_from_this<AutoUpgradeController::Impl> {
public:
    Impl(std::shared_ptr<const ApplicationFileModel> application, std::shared_ptr<TrayApplicationLock> lock,
         std::shared_ptr<const Config> config, std::unique_ptr<TrayLauncher> launcher);

    // On the UI thread, for every poll.
    void onPresence(const AgentPresenceSubject::Data& data);
    // The folder of the running program joined with the configured tray file name (or the
    // running program's own name).
    Poco::Path upgradedTrayPath() const;

private:
    void upgradeAndQuit(const std::string& newVersion);

    std::shared_ptr<const ApplicationFileModel> application_;
    std::shared_ptr<TrayApplicationLock> lock_;
    std::shared_ptr<const Config> config_;
    std::unique_ptr<TrayLauncher> launcher_;
    std::string knownVersion_;
    // Set once the successor has been started: the presence reports still queued behind the
    // one that started it must not start another.
    bool upgraded_ = false;
};

} // namespace tray
