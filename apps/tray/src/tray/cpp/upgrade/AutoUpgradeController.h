#pragma once

#include "functional/CmdExecutor.h"
#include "monitor/AgentSubjects.h"

#include <Poco/Path.h>

#include <memory>
#include <optional>
#include <string>

namespace tray {

class ApplicationFileModel;
class TrayApplicationLock;

// Replaces the running tray with the one the installation now holds when the agent's
// version changes from the first version seen.
class AutoUpgradeController {
public:
    class Config {
    public:
        // tray.application.filename of tray.properties beside the running program.
        virtual std::optional<std::string> trayApplicationFileName() const = 0;
        virtual ~Config() = default;
    };

    // Starts the new tray program and lets it run on its own.
    class TrayLauncher {
    public:
        virtual void launch(const Poco::Path& path) = 0;
        virtual ~TrayLauncher() = default;
    };

    class Impl;

    // Subscribes to the presence subject at once; the launcher passes to the controller.
    static std::shared_ptr<AutoUpgradeController> create(functional::CmdExecutor& executor,
                                                         AgentPresenceSubject& presence,
                                                         std::shared_ptr<const ApplicationFileModel> application,
                                                         std::shared_ptr<TrayApplicationLock> lock,
                                                         std::shared_ptr<const Config> config,
                                                         std::unique_ptr<TrayLauncher> launcher);
    virtual ~AutoUpgradeController() = default;
};

} // namespace tray
