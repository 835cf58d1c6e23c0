#pragma once

#include "backupfailure/BackupFailureStateMachine.h"
#include "functional/CmdExecutor.h"
#include "icon/TrayIconFactory.h"
#include "iconcontrol/IconStateMachine.h"
#include "iconcontrol/TrayIconController.h"
#include "monitor/AgentSubjects.h"
#include "process/UiProcess.h"
#include "tooltip/ToolTipFactory.h"
#include "window/WmTimer.h"

#include <functional>
#include <memory>
#include <optional>

namespace tray {

// The controller of both icon machines: turns the agent's data and the console's focus into
// their events, and their requests into pictures and tool tips on the view.
class TrayIconController::Impl final : public IconStateMachineController,
                                       public BackupFailureStateMachineController,
                                       public UiProcess::Observer,
                                       public std::enable_shared_from_this<Impl> {
public:
    // Starts both machines. Raises std::runtime_error "Error: Could not create tray icon
    // <resource name>" when the offline or the online picture is missing.
    Impl(functional::CmdExecutor& executor, WindowMessageHandler& window, std::shared_ptr<View> view,
         std::shared_ptr<TrayIconFactory> iconFactory, std::shared_ptr<ToolTipFactory> toolTipFactory,
         std::shared_ptr<UiFocusSupplier> focus);
    ~Impl() override;

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The monitor's subjects, as queued commands on the UI thread.
    void onPresenceUpdated(const AgentPresenceSubject::Data& data);
    void onTaskUpdated(const AgentTaskSubject::Data& data);
    void onTaskFailureUpdated(const AgentTaskFailureSubject::Data& data);

    // The console.
    void onFocused() override;
    void onStarted() override;
    void onExited(const UiProcess::ExitResult& result) override;

    // Asked by the icon machine.
    void startAnimation(int animationType) override;
    void stopAnimation() override;
    void showOffline() override;
    void showOnline() override;
    void hideTaskToolTip() override;
    void showTaskToolTip(int taskType) override;

    // Asked by the failure machine.
    void notifyUnattendedBackupFailure() override;
    void notifyNoUnattendedBackupFailure() override;
    void showBackupFailedToolTip() override;
    void hideBackupFailedToolTip() override;

private:
    // Runs a delivery to the machines. A machine that an exception ended would ignore
    // every later event and freeze the icon: the machine that ended starts afresh before
    // the exception goes on to be reported, and the other keeps its state (an attended
    // failure stays attended).
    void deliver(const std::function<void()>& delivery);
    // Restarts each ended machine on its own guard; never throws.
    void restartEndedMachines();
    void restartFailureMachine();
    // Tells the fresh icon machine the last poll and the failure machine's last request, so
    // that its picture agrees with them.
    void restartIconMachine();
    // The failure machine's requests to the icon machine. An error there ends the icon
    // machine only and is reported here: the failure machine finishes its step, and the
    // icon machine starts afresh after the delivery.
    void driveIconMachine(const boost::statechart::event_base& event);
    void showNextFrame();

    functional::CmdExecutor& executor_;
    std::shared_ptr<View> view_;
    std::shared_ptr<TrayIconFactory> iconFactory_;
    std::shared_ptr<ToolTipFactory> toolTipFactory_;
    std::unique_ptr<IconStateMachine> iconMachine_;
    std::unique_ptr<BackupFailureStateMachine> failureMachine_;
    std::unique_ptr<WmTimer> animationTimer_;
    TrayIconFactory::Frames frames_;
    std::size_t frameIndex_ = 0;
    // What the last poll reported and what the failure machine asked for: a restarted icon
    // machine is told them again, so that its picture agrees with them.
    bool agentPresent_ = false;
    std::optional<int> runningTaskType_;
    bool unattendedFailure_ = false;
};

} // namespace tray
