#pragma once

#include "dto/AgentTypes.h"
#include "functional/Cmd.h"
#include "functional/CmdExecutor.h"
#include "monitor/AgentSubjects.h"

#include <exception>
#include <memory>
#include <string>

namespace tray {

class UiProcess;

// The four things a user can ask of the tray from its menu, and which of them are allowed now.
class TrayActionController {
public:
    virtual void backupNow() = 0;
    virtual void cancelBackup() = 0;
    virtual void openUi() = 0;
    virtual void exit() = 0;
    virtual ~TrayActionController() = default;

    // Which actions are allowed at this moment.
    class ActionConstraints {
    public:
        virtual bool canBackupNow() const = 0;
        virtual bool canCancel() const = 0;
        virtual bool canExit() const = 0;
        virtual bool canOpen() const = 0;
        virtual ~ActionConstraints() = default;
    };

    // Shows the allowed actions (the context menu).
    class View {
    public:
        virtual void update(const ActionConstraints& constraints) = 0;
        virtual ~View() = default;
    };

    // What the controller asks of the agent web server session. Each request reports exactly
    // once, through one of its two commands.
    class Session {
    public:
        using TaskIdCmd = std::shared_ptr<functional::Cmd<void(std::string)>>;
        using DoneCmd = std::shared_ptr<functional::Cmd<void()>>;
        using ErrorCmd = std::shared_ptr<functional::Cmd<void(std::exception_ptr)>>;

        virtual void startTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) = 0;
        virtual void cancelTask(const std::string& taskId, DoneCmd onSuccess, ErrorCmd onError) = 0;
        virtual ~Session() = default;
    };

    struct Impl;

    static std::shared_ptr<TrayActionController> create(functional::CmdExecutor& executor,
                                                        AgentPresenceSubject& presence,
                                                        AgentTaskSubject& activeTask,
                                                        UiControlConfig& uiControlConfig,
                                                        std::shared_ptr<UiProcess> uiProcess,
                                                        std::shared_ptr<Session> session,
                                                        std::shared_ptr<View> view);
};

} // namespace tray
