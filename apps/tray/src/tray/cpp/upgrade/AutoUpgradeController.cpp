/*
 * Watches the agent's presence reports and swaps this tray for the installed one when the reported
 * version changes. The first report with the agent present sets the version to compare with; a
 * later, different one releases the instance lock, launches the successor and posts the quit
 * message. If the launch fails, the lock is taken back and the new version becomes the one to
 * compare with.
 */
#include "upgrade/AutoUpgradeControllerImpl.h"

#include "config/JreFolder.h"
#include "errors/Checks.h"
#include "errors/ErrUtils.h"
#include "functional/UiCmd.h"

#include <windows.h>

#include <iostream>

namespace tray {

std::shared_ptr<AutoUpgradeController> AutoUpgradeController::create(
    functional::CmdExecutor& executor, AgentPresenceSubject& presence,
    std::shared_ptr<const ApplicationFileModel> application, std::shared_ptr<TrayApplicationLock> lock,
    std::shared_ptr<const Config> config, std::unique_ptr<TrayLauncher> launcher) {
    const auto impl =
        std::make_shared<Impl>(std::move(application), std::move(lock), std::move(config), std::move(launcher));
    // Subscribing needs the finished shared pointer, so it happens here and not in the
    // constructor.
    presence.subscribe(functional::makeUiCmd(executor, impl, &Impl::onPresence));
    return impl;
}

AutoUpgradeController::Impl::Impl(std::shared_ptr<const ApplicationFileModel> application,
                                  std::shared_ptr<TrayApplicationLock> lock, std::shared_ptr<const Config> config,
                                  std::unique_ptr<TrayLauncher> launcher)
    : application_(std::move(application)),
      lock_(std::move(lock)),
      config_(std::move(config)),
      launcher_(std::move(launcher)) {
    if (!application_) {
        requireArgument("application");
    }
    if (!lock_) {
        requireArgument("lock");
    }
    if (!config_) {
        requireArgument("config");
    }
    if (!launcher_) {
        requireArgument("launcher");
    }
}

void AutoUpgradeController::Impl::onPresence(const AgentPresenceSubject::Data& data) {
    // Reports without the agent leave knownVersion_ alone, so an agent that goes away at 1.0 and
    // returns at 1.1 still counts as changed.
    if (!data.isPresent() || upgraded_) {
        return;
    }
    const std::string& version = data.version();
    if (knownVersion_.empty()) {
        if (version.empty()) {
            requireTrue("AutoUpgradeController", "value may not be empty");
        }
        knownVersion_ = version;
        return;
    }
    // Versions are compared as text for inequality, so a step back to an older one also starts the
    // swap.
    if (version != knownVersion_) {
        upgradeAndQuit(version);
    }
}

Poco::Path AutoUpgradeController::Impl::upgradedTrayPath() const {
    const std::optional<std::string> configured = config_->trayApplicationFileName();
    return joinPath(application_->folder(), configured ? *configured : application_->fileName());
}

void AutoUpgradeController::Impl::upgradeAndQuit(const std::string& newVersion) {
    upgraded_ = true;
    // The new tray must find the single-instance mutex free.
    lock_->release();
    // The result is 0 only when launch returns normally; an exception on the way is caught by the
    // guard, which then gives 1.
    const int result = ErrUtils::runGuarded<int>(
        [this] {
            const Poco::Path path = upgradedTrayPath();
            std::cout << "Installed application path at this instant: " << path.toString() << std::endl;
            launcher_->launch(path);
            return 0;
        },
        1, ErrUtils::LogStreamSupplier::createCrashFileStreamSupplier());
    if (result == 0) {
        // This only posts the quit request and returns, so reports may still arrive; upgraded_
        // stays true to turn them away.
        PostQuitMessage(0);
        return;
    }
    // No successor runs: rather than leave the user without a tray, this one goes on, holding
    // the lock again, and tries once more when the agent's version changes again.
    try {
        lock_->acquire();
    } catch (const std::exception& error) {
        std::cerr << "The upgraded tray could not be started and this tray cannot take its lock back: "
                  << error.what() << std::endl;
        PostQuitMessage(1);
        return;
    }
    std::cerr << "The upgraded tray could not be started; this tray goes on with agent version " << newVersion
              << std::endl;
    // After a failed step from 1.0 to 1.1, further reports of 1.1 do nothing, while 1.2 or a
    // return to 1.0 tries again.
    knownVersion_ = newVersion;
    upgraded_ = false;
}

} // namespace tray
