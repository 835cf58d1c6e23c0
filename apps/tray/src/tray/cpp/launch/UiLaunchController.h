#pragma once

#include "cmdline/QorTrayCommandLineHandler.h"
#include "functional/Cmd.h"
#include "functional/CmdExecutor.h"
#include "monitor/AgentSubjects.h"

#include <memory>

namespace tray {

// Decides when a request to open the agent's console is carried out: at once while the
// agent answers, after the first poll while nobody knows yet, never while it is absent.
class UiLaunchController : public QorTrayCommandLineHandler::UiLauncher {
public:
    // The console as the launch controller sees it.
    class UiProcess {
    public:
        // Brings a running console to the front, else starts it.
        virtual void launchOrFocus() = 0;
        // Ends a running console; true when one was running.
        virtual bool close() = 0;
        virtual ~UiProcess() = default;
    };

    using PresenceCmd = std::shared_ptr<functional::Cmd<void(const AgentPresenceSubject::Data&)>>;

    // The controller does not keep the console object alive.
    static std::shared_ptr<UiLaunchController> create(functional::CmdExecutor& executor,
                                                      std::weak_ptr<UiProcess> uiProcess);

    // A command for the presence subject that reaches this controller on the UI thread.
    virtual PresenceCmd presenceObserver() = 0;
};

} // namespace tray
