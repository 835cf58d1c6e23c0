/*
 * Turns agent and console updates into events for two state machines and carries out the machines'
 * requests on the view. Updates enter through deliver, which revives a machine that an exception
 * ended; the failure machine in turn feeds the icon machine through driveIconMachine. The
 * presence, task and unattended values kept beside the machines bring a restarted icon machine up
 * to date. The timer steps through the frames that startAnimation stored. The machines call back
 * into this object while they start and while they are destroyed, so the order of construction and
 * teardown matters.
 */
#include "iconcontrol/TrayIconController.h"

#include "errors/Checks.h"
#include "errors/ErrUtils.h"
#include "functional/UiCmd.h"
#include "iconcontrol/AnimationType.h"
#include "iconcontrol/TrayIconControllerImpl.h"
#include "tooltip/ToolTipRequest.h"

#include <boost/format.hpp>

#include <stdexcept>
#include <utility>

namespace tray {

namespace {
// The interval the timer is built with; startAnimation sets the animation's own interval before it
// starts the timer.
constexpr std::chrono::milliseconds kFirstAnimationInterval{200};
using IconEvent = IconStateMachineDetail::Context::Event;
using FailureEvent = BackupFailureStateMachineDetail::Context::Ev;
} // namespace

TrayIconController::Impl::Impl(functional::CmdExecutor& executor, WindowMessageHandler& window,
                               std::shared_ptr<View> view, std::shared_ptr<TrayIconFactory> iconFactory,
                               std::shared_ptr<ToolTipFactory> toolTipFactory, std::shared_ptr<UiFocusSupplier> focus)
    : executor_(executor), view_(std::move(view)), iconFactory_(std::move(iconFactory)),
      toolTipFactory_(std::move(toolTipFactory)) {
    if (!view_) {
        requireArgument("view");
    }
    if (!iconFactory_) {
        requireArgument("iconFactory");
    }
    if (!toolTipFactory_) {
        requireArgument("toolTipFactory");
    }
    // The machine starts inside its constructor and calls back for the offline picture, so the
    // view and both factories must be set and checked before this line. animationTimer_ is still
    // null at this point.
    iconMachine_ = std::make_unique<IconStateMachine>(*this);
    failureMachine_ = std::make_unique<BackupFailureStateMachine>(window, *this, std::move(focus));
    animationTimer_ = std::make_unique<WmTimer>(window, kFirstAnimationInterval, [this] { showNextFrame(); }, true);
    for (const TrayIcon* icon : {&iconFactory_->offlineIcon(), &iconFactory_->onlineIcon()}) {
        if (!icon->isLoaded()) {
            throw std::runtime_error(
                (boost::format("Error: Could not create tray icon %1%") % icon->resourceName()).str());
        }
    }
}

// Member destruction alone would run in reverse order of declaration and take animationTimer_
// first, so a stopAnimation request from an exit action would find no timer.
TrayIconController::Impl::~Impl() {
    // While this controller and the view still exist: the failure machine's exit actions
    // still reach the icon machine.
    failureMachine_.reset();
    iconMachine_.reset();
}

void TrayIconController::Impl::onPresenceUpdated(const AgentPresenceSubject::Data& data) {
    // Stored before deliver, so that a restart inside it already replays the new presence. Losing
    // the agent also forgets its task; otherwise a restart after the agent's return could replay a
    // task that is long over.
    agentPresent_ = data.isPresent();
    if (!agentPresent_) {
        runningTaskType_.reset();
    }
    deliver([&] {
        if (agentPresent_) {
            iconMachine_->process_event(IconEvent::QorOn());
        } else {
            iconMachine_->process_event(IconEvent::QorOff());
        }
    });
}

void TrayIconController::Impl::onTaskUpdated(const AgentTaskSubject::Data& data) {
    deliver([&] {
        if (data.activeTask() != active_task::None) {
            const int taskType = toTaskType(data.activeTask());
            // Stored before the event is processed: if process_event throws, the restart in
            // deliver replays this task and not the previous one.
            runningTaskType_ = taskType;
            iconMachine_->process_event(IconEvent::TaskStarted(taskType));
        } else {
            runningTaskType_.reset();
            iconMachine_->process_event(IconEvent::TaskStopped());
        }
    });
}

void TrayIconController::Impl::onTaskFailureUpdated(const AgentTaskFailureSubject::Data& data) {
    deliver([&] {
        // Failures of other task types do not reach the machine; without a failed backup it is
        // told that none is present, even if other tasks failed.
        if (const auto failedBackup = data.failedTaskId(types::AgentTask::Backup)) {
            failureMachine_->process_event(FailureEvent::BackupFailurePresent(*failedBackup));
        } else {
            failureMachine_->process_event(FailureEvent::BackupFailureAbsent());
        }
    });
}

void TrayIconController::Impl::onFocused() {
    deliver([&] { failureMachine_->process_event(FailureEvent::UiReceivedFocus()); });
}

void TrayIconController::Impl::onStarted() {
    // A console that has just started counts as one that received focus.
    deliver([&] { failureMachine_->process_event(FailureEvent::UiReceivedFocus()); });
}

void TrayIconController::Impl::onExited(const UiProcess::ExitResult&) {}

void TrayIconController::Impl::deliver(const std::function<void()>& delivery) {
    // A machine whose restart failed before is tried again first. Whether or not that
    // works, the event goes to its machine: an ended machine drops it, the other hears it.
    restartEndedMachines();
    try {
        delivery();
    } catch (...) {
        // The machine the exception ended starts afresh before the exception goes on to be
        // reported.
        restartEndedMachines();
        throw;
    }
    // The icon machine may have ended inside a step of the failure machine.
    restartEndedMachines();
}

void TrayIconController::Impl::restartEndedMachines() {
    // Each on its own guard: a restart that fails is reported and leaves only its own
    // machine ended, to be tried again at the next delivery.
    if (failureMachine_->terminated()) {
        invokeGuarded([this] { restartFailureMachine(); });
    }
    if (iconMachine_->terminated()) {
        invokeGuarded([this] { restartIconMachine(); });
    }
}

void TrayIconController::Impl::restartFailureMachine() {
    failureMachine_->restart();
    // Ended by an exception, its unattended state was left without its exit action.
    if (unattendedFailure_) {
        // Clears the flag as well as telling the icon machine. If the icon machine has ended too,
        // it drops the event, but its own restart then finds the flag false and does not replay
        // the failure.
        notifyNoUnattendedBackupFailure();
    }
}

void TrayIconController::Impl::restartIconMachine() {
    // Ended by an exception, an animating state was left without stopping the animation.
    animationTimer_->stopTimer();
    iconMachine_->restart();
    // The replay follows the order in which the facts build on each other. With the agent present,
    // task 2 running and an unattended failure, the machine gets QorOn, TaskStarted(2),
    // UnattendedBackupFailure. With the agent absent nothing is sent, since the initial state
    // already shows offline.
    if (agentPresent_) {
        iconMachine_->process_event(IconEvent::QorOn());
        if (runningTaskType_) {
            iconMachine_->process_event(IconEvent::TaskStarted(*runningTaskType_));
        }
        if (unattendedFailure_) {
            iconMachine_->process_event(IconEvent::UnattendedBackupFailure());
        }
    }
}

void TrayIconController::Impl::driveIconMachine(const boost::statechart::event_base& event) {
    // The event is captured by reference and the callers pass temporaries, so the lambda must not
    // outlive this call.
    invokeGuarded([this, &event] { iconMachine_->process_event(event); });
}

void TrayIconController::Impl::startAnimation(int animationType) {
    // Reset together with the frame list, since an index left from a longer animation could lie
    // beyond the end of a shorter one. The first frame is shown at once instead of after one
    // interval: with three frames, this call shows 0 and the ticks show 1, 2, 0 and so on.
    frameIndex_ = 0;
    frames_ = iconFactory_->animationFrames(animationType);
    showNextFrame();
    animationTimer_->setInterval(getAnimationTime(animationType));
    animationTimer_->startTimer();
}

void TrayIconController::Impl::showNextFrame() {
    // An empty list leaves the current picture alone and keeps the modulo below from dividing by
    // zero.
    if (frames_.empty()) {
        return;
    }
    const TrayIcon& frame = frames_[frameIndex_];
    frameIndex_ = (frameIndex_ + 1) % frames_.size();
    view_->setIcon(frame);
}

void TrayIconController::Impl::stopAnimation() {
    // The last frame stays on the view until another picture is set.
    animationTimer_->stopTimer();
}

void TrayIconController::Impl::showOffline() {
    view_->setIcon(iconFactory_->offlineIcon());
    view_->setToolTip(*toolTipFactory_->makeToolTip(offlineToolTip()));
}

void TrayIconController::Impl::showOnline() {
    view_->setIcon(iconFactory_->onlineIcon());
    view_->setToolTip(*toolTipFactory_->makeToolTip(onlineToolTip()));
}

void TrayIconController::Impl::hideTaskToolTip() {
    view_->setToolTip(*toolTipFactory_->makeToolTip(clearTaskToolTip()));
}

void TrayIconController::Impl::showTaskToolTip(int taskType) {
    view_->setToolTip(*toolTipFactory_->makeToolTip(taskToolTip(static_cast<types::AgentTask>(taskType))));
}

void TrayIconController::Impl::notifyUnattendedBackupFailure() {
    // Set before the icon machine is driven, so that if this event ends it, the restart replays
    // the failure.
    unattendedFailure_ = true;
    driveIconMachine(IconEvent::UnattendedBackupFailure());
}

void TrayIconController::Impl::notifyNoUnattendedBackupFailure() {
    unattendedFailure_ = false;
    driveIconMachine(IconEvent::NoUnattendedBackupFailure());
}

void TrayIconController::Impl::showBackupFailedToolTip() {
    view_->setToolTip(*toolTipFactory_->makeToolTip(backupFailedToolTip()));
}

void TrayIconController::Impl::hideBackupFailedToolTip() {
    view_->setToolTip(*toolTipFactory_->makeToolTip(clearBackupFailedToolTip()));
}

TrayIconController::TrayIconController(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIconController::~TrayIconController() = default;

std::shared_ptr<TrayIconController> TrayIconController::create(
    functional::CmdExecutor& executor, WindowMessageHandler& window, AgentPresenceSubject& presence,
    AgentTaskSubject& activeTask, AgentTaskFailureSubject& failures, std::shared_ptr<UiProcess> uiProcess,
    std::shared_ptr<TrayIconFactory> iconFactory, std::shared_ptr<ToolTipFactory> toolTipFactory,
    std::shared_ptr<View> view) {
    if (!uiProcess) {
        requireArgument("uiProcess");
    }
    // The console process also serves as the focus supplier. A constructor that throws leaves no
    // subscription behind, because subscribing starts only once the object is complete.
    auto impl = std::make_shared<Impl>(executor, window, std::move(view), std::move(iconFactory),
                                       std::move(toolTipFactory), uiProcess);
    presence.subscribe(functional::makeUiCmd(executor, impl, &Impl::onPresenceUpdated));
    activeTask.subscribe(functional::makeUiCmd(executor, impl, &Impl::onTaskUpdated));
    failures.subscribe(functional::makeUiCmd(executor, impl, &Impl::onTaskFailureUpdated));
    uiProcess->addObserver(std::weak_ptr<UiProcess::Observer>(impl));
    return std::make_shared<TrayIconController>(std::move(impl));
}

} // namespace tray
