/*
 * Turns menu requests into session calls and notifications into state machine events, then shows
 * the resulting permissions in the view. Answers to a start or cancel come back through commands
 * on the UI executor. The machine calls back into this object from its entry actions, so the start
 * and cancel flags change during process_event. Menu requests check their permission again before
 * acting, and the view reads the same permissions through the constraints interface.
 */
#include "actions/TrayActionControllerImpl.h"

#include "errors/Checks.h"
#include "functional/UiCmd.h"
#include "monitor/ActiveTask.h"

#include <windows.h>

#include <iostream>

namespace tray {

using Ev = BackupControlStateMachineDetail::Context::Ev;

TrayActionController::Impl::Impl(functional::CmdExecutor& executor, AgentTaskSubject& activeTask,
                                 std::shared_ptr<UiProcess> uiProcess, std::shared_ptr<Session> session,
                                 std::shared_ptr<View> view)
    : executor_(executor),
      activeTask_(activeTask),
      uiProcess_(std::move(uiProcess)),
      session_(std::move(session)),
      view_(std::move(view)) {
    if (!uiProcess_) {
        requireArgument("uiProcess");
    }
    if (!session_) {
        requireArgument("session");
    }
    if (!view_) {
        requireArgument("view");
    }
    // Entering the first states calls setBackupNowEnabled and setCancelEnabled, which end in
    // view_->update, so the view must already be stored and checked here.
    machine_.emplace(*this);
}

TrayActionController::Impl::~Impl() {
    if (machine_) {
        machine_->terminate();
    }
}

std::shared_ptr<TrayActionController> TrayActionController::create(
    functional::CmdExecutor& executor, AgentPresenceSubject& presence, AgentTaskSubject& activeTask,
    UiControlConfig& uiControlConfig, std::shared_ptr<UiProcess> uiProcess, std::shared_ptr<Session> session,
    std::shared_ptr<View> view) {
    using functional::makeUiCmd;
    // uiProcess is copied rather than moved because it is used again below to add the observer.
    const auto impl = std::make_shared<Impl>(executor, activeTask, uiProcess, std::move(session), std::move(view));
    activeTask.subscribe(makeUiCmd(executor, impl, &Impl::onActiveTask));
    presence.subscribe(makeUiCmd(executor, impl, &Impl::onPresence));
    uiControlConfig.subscribe(makeUiCmd(executor, impl, &Impl::onPasswordLock));
    // The controller holds the UI process strongly, so the process gets only a weak reference
    // back; two strong ones would keep each other alive.
    uiProcess->addObserver(std::weak_ptr<UiProcess::Observer>(impl));
    return impl;
}

void TrayActionController::Impl::backupNow() {
    if (!canBackupNow()) {
        return;
    }
    const auto self = shared_from_this();
    session_->startTask(types::AgentTask::Backup, functional::makeUiCmd(executor_, self, &Impl::onBackupStarted),
                        functional::makeUiCmd(executor_, self, &Impl::onBackupStartFailed));
    // Moves the machine from Idle to WaitingForBackupResponse, whose entry turns backupNowEnabled_
    // off, so a second request is ignored. If startTask throws, this line is not reached and the
    // machine stays in Idle.
    machine_->process_event(Ev::StartBackup());
}

void TrayActionController::Impl::cancelBackup() {
    // Permission to cancel does not mean that an id is known: a confirmed start already enters
    // BackingUp, while taskId_ is filled only by a status that reports a backup.
    if (!canCancel() || taskId_.empty()) {
        return;
    }
    const auto self = shared_from_this();
    session_->cancelTask(taskId_, functional::makeUiCmd(executor_, self, &Impl::onBackupCancelled),
                         functional::makeUiCmd(executor_, self, &Impl::onCancelFailed));
}

void TrayActionController::Impl::openUi() {
    if (canOpen()) {
        uiProcess_->launchOrFocus();
    }
}

void TrayActionController::Impl::exit() {
    if (canExit()) {
        PostQuitMessage(0);
    }
}

void TrayActionController::Impl::onStarted() {
    // Exit stays blocked from here until onExited, so the tray does not quit from its menu while
    // the UI process runs.
    exitAllowed_ = false;
    updateView();
}

void TrayActionController::Impl::onExited(const UiProcess::ExitResult& result) {
    if (result.exitCode == 0) {
        std::cerr << "UI exited successfully" << std::endl;
    } else {
        std::cerr << "UI exited with error" << result.exitCode << std::endl;
    }
    if (result.errorOutput && !result.errorOutput->empty()) {
        std::cerr << "\n------ UI error output - BEGIN ------\n"
                  << *result.errorOutput << "\n------- UI error output - END -------\n"
                  << std::endl;
    }
    exitAllowed_ = true;
    updateView();
}

void TrayActionController::Impl::setBackupNowEnabled(bool enabled) {
    backupNowEnabled_ = enabled;
    updateView();
}

void TrayActionController::Impl::setCancelEnabled(bool enabled) {
    cancelEnabled_ = enabled;
    updateView();
}

void TrayActionController::Impl::requestTaskStatus() {
    // Called while WaitingForStatus is being entered. The status is handled later by onActiveTask
    // as a new event, not inside the current one.
    activeTask_.refresh();
}

bool TrayActionController::Impl::canBackupNow() const {
    // The password lock only masks the machine's flag. Unlocking therefore brings back the
    // permission that fits the current state, without any event.
    return passwordUnlocked_ && backupNowEnabled_;
}

bool TrayActionController::Impl::canCancel() const {
    return passwordUnlocked_ && cancelEnabled_;
}

bool TrayActionController::Impl::canExit() const {
    return exitAllowed_;
}

bool TrayActionController::Impl::canOpen() const {
    return openAllowed_;
}

void TrayActionController::Impl::onPresence(const AgentPresenceSubject::Data& data) {
    const bool present = data.isPresent();
    // present_ starts as false and the machine starts in ServiceAbsent, so the two agree from the
    // beginning. Repeated notifications with the same presence send no event and cannot reset a
    // running state.
    if (present != present_) {
        present_ = present;
        if (present) {
            machine_->process_event(Ev::ServiceOn());
        } else {
            machine_->process_event(Ev::ServiceOff());
        }
        // The entry actions above have already updated the view with the old value, so the update
        // below is needed to show this one.
        openAllowed_ = present;
    }
    updateView();
}

void TrayActionController::Impl::onActiveTask(const AgentTaskSubject::Data& data) {
    if (data.activeTask() == active_task::Backup) {
        taskId_ = data.taskId();
    } else {
        taskId_.clear();
    }
    machine_->process_event(Ev::TaskStatus(data));
}

void TrayActionController::Impl::onPasswordLock(const UiControlConfig::Data& data) {
    passwordUnlocked_ = !data.passwordLocked();
    updateView();
}

void TrayActionController::Impl::onBackupStarted(std::string) {
    machine_->process_event(Ev::BackupControlResponse(true));
}

void TrayActionController::Impl::onBackupStartFailed(std::exception_ptr error) {
    // Sent before the error is examined, so the machine leaves WaitingForBackupResponse whatever
    // happens below.
    machine_->process_event(Ev::BackupControlResponse(false));
    if (!error) {
        requireArgument("onBackupStartFailed: error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        std::cerr << "Warning: Failed to start backup: " << failure.what() << std::endl;
    }
}

// Neither outcome of a cancel sends an event. The machine stays in BackingUp until a task status
// or the loss of the service moves it on, so after a failure the user can try again.
void TrayActionController::Impl::onBackupCancelled() {
    std::cout << "Backup with ID [" << taskId_ << "] cancelled successfully" << std::endl;
}

void TrayActionController::Impl::onCancelFailed(std::exception_ptr error) {
    // std::rethrow_exception requires a non-null pointer.
    if (!error) {
        requireArgument("onCancelFailed: error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        std::cerr << "Failed to cancel backup with ID [" << taskId_ << "]: " << failure.what() << std::endl;
    }
}

void TrayActionController::Impl::updateView() {
    view_->update(*this);
}

} // namespace tray
