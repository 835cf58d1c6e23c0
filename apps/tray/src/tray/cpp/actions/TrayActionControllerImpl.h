#pragma once

#include "actions/TrayActionController.h"
#include "backupcontrol/BackupControlStateMachine.h"
#include "process/UiProcess.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tray {

// The tray's actions. Every handler runs on the UI thread from its own queued command,
// bound weakly, so a notification that arrives once the controller is gone is dropped.
struct TrayActionController::Impl final : TrayActionController,
                                          UiProcess::Observer,
                                          BackupControlStateMachineController,
                                          TrayActionController::ActionConstraints,
                                          std::enable_shared_from_this<TrayActionController::Impl> {
    Impl(functional::CmdExecutor& executor, AgentTaskSubject& activeTask, std::shared_ptr<UiProcess> uiProcess,
         std::shared_ptr<Session> session, std::shared_ptr<View> view);
    // Leaves the machine's states while this controller still exists.
    ~Impl() override;

    // TrayActionController
    void backupNow() override;
    void cancelBackup() override;
    void openUi() override;
    void exit() override;

    // UiProcess::Observer
    void onStarted() override;
    void onExited(const UiProcess::ExitResult& result) override;

    // BackupControlStateMachineController
    void setBackupNowEnabled(bool enabled) override;
    void setCancelEnabled(bool enabled) override;
    void requestTaskStatus() override;

    // ActionConstraints
    bool canBackupNow() const override;
    bool canCancel() const override;
    bool canExit() const override;
    bool canOpen() const override;

    // Handlers of the subjects and of the session's answers.
    void onPresence(const AgentPresenceSubject::Data& data);
    void onActiveTask(const AgentTaskSubject::Data& data);
    void onPasswordLock(const UiControlConfig::Data& data);
    void onBackupStarted(std::string taskId);
    void onBackupStartFailed(std::exception_ptr error);
    void onBackupCancelled();
    void onCancelFailed(std::exception_ptr error);

private:
    void updateView();

    functional::CmdExecutor& executor_;
    AgentTaskSubject& activeTask_;
    std::shared_ptr<UiProcess> uiProcess_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<View> view_;
    bool present_ = false;
    std::string taskId_;
    bool passwordUnlocked_ = true;
    bool backupNowEnabled_ = false;
    bool cancelEnabled_ = false;
    bool exitAllowed_ = true;
    bool openAllowed_ = false;
    // Built last: building it already runs the entry actions of its first states.
    std::optional<BackupControlStateMachine> machine_;
};

} // namespace tray
