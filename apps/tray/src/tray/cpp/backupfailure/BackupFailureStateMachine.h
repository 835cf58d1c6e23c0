#pragma once

#include "backupfailure/BackupFailureStateMachineController.h"
#include "process/UiProcess.h"
#include "window/WindowMessageHandler.h"

#include <boost/statechart/event.hpp>
#include <boost/statechart/state_machine.hpp>

#include <memory>
#include <string>

namespace tray {

namespace BackupFailureStateMachineDetail {

struct BackupFailureAbsent;

// What the states reach through the machine.
struct Context {
    virtual WindowMessageHandler& window() = 0;
    virtual bool uiHasFocus() = 0;
    virtual BackupFailureStateMachineController& controller() = 0;
    virtual ~Context() = default;

    struct Ev {
        // A poll reports a failed backup task.
        struct BackupFailurePresent : boost::statechart::event<BackupFailurePresent> {
            explicit BackupFailurePresent(std::string failureId) : failureId(std::move(failureId)) {}
            std::string failureId;
        };
        // A poll reports no failed backup task.
        struct BackupFailureAbsent : boost::statechart::event<BackupFailureAbsent> {};
        // The console was started or brought to the front.
        struct UiReceivedFocus : boost::statechart::event<UiReceivedFocus> {};
    };
};

} // namespace BackupFailureStateMachineDetail

// Decides whether the user has seen the last failed backup: seen when the console has the
// focus when the failure is first reported, or gets it later. Until then the controller is
// asked to draw attention to it. Runs on the UI thread; starts inside its constructor and
// leaves its states (with their exit actions) inside its destructor.
class BackupFailureStateMachine
    : public BackupFailureStateMachineDetail::Context,
      public boost::statechart::state_machine<BackupFailureStateMachine,
                                              BackupFailureStateMachineDetail::BackupFailureAbsent> {
public:
    // Neither the window nor the controller is owned; the controller owns the machine.
    BackupFailureStateMachine(WindowMessageHandler& window, BackupFailureStateMachineController& controller,
                              std::shared_ptr<UiFocusSupplier> focus);
    ~BackupFailureStateMachine() override;

    // Leaves the active states as terminate() does, then starts afresh in the initial states.
    void restart();

    BackupFailureStateMachine(const BackupFailureStateMachine&) = delete;
    BackupFailureStateMachine& operator=(const BackupFailureStateMachine&) = delete;

    WindowMessageHandler& window() override;
    bool uiHasFocus() override;
    BackupFailureStateMachineController& controller() override;

private:
    WindowMessageHandler& window_;
    BackupFailureStateMachineController& controller_;
    std::shared_ptr<UiFocusSupplier> focus_;
};

} // namespace tray
