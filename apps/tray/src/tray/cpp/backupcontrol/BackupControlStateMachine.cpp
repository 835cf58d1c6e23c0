/*
 * Works out when a backup may be started or cancelled from the agent's presence, its task status
 * and the answers to start requests. Active contains ServiceAbsent and ServicePresent, and the
 * latter contains the working states, beginning with Idle. Entry actions set the controller's
 * permissions, so these follow from the state reached and not from single events. An event that
 * neither the current state nor its outer states react to is dropped.
 */
#include "backupcontrol/BackupControlStateMachine.h"

#include "monitor/ActiveTask.h"
#include "statechart/StateWithController.h"

#include <boost/mpl/list.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/transition.hpp>

#include <iostream>

namespace tray {
namespace BackupControlStateMachineDetail {

namespace sc = boost::statechart;
namespace mpl = boost::mpl;
using Ev = Context::Ev;

// Writes the state's enter line when built (before the entry actions run) and its exit
// line when the state is left.
class StateLog {
public:
    explicit StateLog(const char* name) : name_(name) {
        std::cout << "BackupControlStateMachine: Enter: " << name_ << std::endl;
    }
    ~StateLog() { std::cout << "BackupControlStateMachine: Exit: " << name_ << std::endl; }

private:
    // Only the pointer is kept, so the text must outlive the state; the states below pass string
    // literals.
    const char* name_;
};

// The states inside ServicePresent tell other tasks (restore, consolidation, archive) apart.
struct EventEvaluator {
    static bool isOtherTask(const Ev::TaskStatus& event) {
        const ActiveTask task = event.data.activeTask();
        // Defined by exclusion, so a further kind of task counts as another task without a change
        // here.
        return task != active_task::None && task != active_task::Backup;
    }
    static bool isBackup(const Ev::TaskStatus& event) { return event.data.activeTask() == active_task::Backup; }
};

// A leaf state that acts through the machine's controller.
template <class State, class Outer>
struct ControllingState
    : state_chart::StateWithController<sc::state<State, Outer>, BackupControlStateMachineController, Context> {
    using Base = state_chart::StateWithController<sc::state<State, Outer>, BackupControlStateMachineController, Context>;
    explicit ControllingState(typename Base::my_context context) : Base(context) {}
};

struct ServiceAbsent;
struct ServicePresent;
struct Idle;
struct WaitingForBackupResponse;
struct WaitingForStatus;
struct BackingUp;
struct Tasking;

// A simple_state cannot reach its outer context while it is being constructed. That suffices here,
// since entry only logs; states that call the controller on entry derive from ControllingState.
struct Active : sc::simple_state<Active, BackupControlStateMachine, ServiceAbsent> {
    Active() : log_("Active") {}
    StateLog log_;
};

struct ServiceAbsent : ControllingState<ServiceAbsent, Active> {
    using reactions = sc::transition<Ev::ServiceOn, ServicePresent>;
    explicit ServiceAbsent(my_context context) : ControllingState(context), log_("ServiceAbsent") {
        // Both flags are cleared because ServiceOff can arrive in any inner state, including
        // BackingUp, where cancelling is allowed.
        controller().setBackupNowEnabled(false);
        controller().setCancelEnabled(false);
    }
    StateLog log_;
};

// ServiceOff is handled once here for all inner states, which do not react to it themselves. No
// history is kept: when the service returns, the machine starts again in Idle and the next task
// status corrects it.
struct ServicePresent : sc::simple_state<ServicePresent, Active, Idle> {
    using reactions = sc::transition<Ev::ServiceOff, ServiceAbsent>;
    ServicePresent() : log_("ServicePresent") {}
    StateLog log_;
};

struct Idle : ControllingState<Idle, ServicePresent>, EventEvaluator {
    using reactions = mpl::list<sc::transition<Ev::StartBackup, WaitingForBackupResponse>,
                                sc::custom_reaction<Ev::TaskStatus>>;
    explicit Idle(my_context context) : ControllingState(context), log_("Idle") {
        controller().setBackupNowEnabled(true);
        controller().setCancelEnabled(false);
    }
    sc::result react(const Ev::TaskStatus& event);
    StateLog log_;
};

// Does not react to TaskStatus, so a status of no task that arrives before the answer cannot lead
// back to Idle and allow a second start.
struct WaitingForBackupResponse : ControllingState<WaitingForBackupResponse, ServicePresent>, EventEvaluator {
    using reactions = sc::custom_reaction<Ev::BackupControlResponse>;
    explicit WaitingForBackupResponse(my_context context)
        : ControllingState(context), log_("WaitingForBackupResponse") {
        // The cancel flag needs no change: this state is entered only from Idle, which has already
        // turned it off.
        controller().setBackupNowEnabled(false);
    }
    sc::result react(const Ev::BackupControlResponse& event);
    StateLog log_;
};

struct WaitingForStatus : ControllingState<WaitingForStatus, ServicePresent>, EventEvaluator {
    using reactions = sc::custom_reaction<Ev::TaskStatus>;
    explicit WaitingForStatus(my_context context) : ControllingState(context), log_("WaitingForStatus") {
        // Both permissions are still off from the states before, and stay off until the requested
        // status chooses the next state.
        controller().requestTaskStatus();
    }
    sc::result react(const Ev::TaskStatus& event);
    StateLog log_;
};

struct BackingUp : ControllingState<BackingUp, ServicePresent>, EventEvaluator {
    using reactions = sc::custom_reaction<Ev::TaskStatus>;
    explicit BackingUp(my_context context) : ControllingState(context), log_("BackingUp") {
        controller().setBackupNowEnabled(false);
        controller().setCancelEnabled(true);
    }
    sc::result react(const Ev::TaskStatus& event);
    StateLog log_;
};

struct Tasking : ControllingState<Tasking, ServicePresent>, EventEvaluator {
    using reactions = sc::custom_reaction<Ev::TaskStatus>;
    explicit Tasking(my_context context) : ControllingState(context), log_("Tasking") {
        controller().setBackupNowEnabled(false);
        controller().setCancelEnabled(false);
    }
    sc::result react(const Ev::TaskStatus& event);
    StateLog log_;
};

sc::result Idle::react(const Ev::TaskStatus& event) {
    if (isBackup(event)) {
        // A backup that was not started through StartBackup is picked up here and can then be
        // cancelled from the tray. transit destroys this state object, so its result is returned
        // at once and no member may be used afterwards.
        return transit<BackingUp>();
    }
    if (isOtherTask(event)) {
        return transit<Tasking>();
    }
    // Staying put matters: a transit to Idle itself would leave and enter the state again,
    // repeating its entry actions and log lines.
    return discard_event();
}

sc::result WaitingForBackupResponse::react(const Ev::BackupControlResponse& event) {
    if (event.success) {
        return transit<BackingUp>();
    }
    // A failed start does not tell what the agent is doing, as another task may be running, so its
    // status is asked for before a state is chosen.
    return transit<WaitingForStatus>();
}

sc::result WaitingForStatus::react(const Ev::TaskStatus& event) {
    if (isBackup(event)) {
        return transit<BackingUp>();
    }
    if (isOtherTask(event)) {
        return transit<Tasking>();
    }
    return transit<Idle>();
}

sc::result BackingUp::react(const Ev::TaskStatus& event) {
    if (isOtherTask(event)) {
        return transit<Tasking>();
    }
    if (isBackup(event)) {
        return discard_event();
    }
    // No task is active any more. The statuses backup, backup, none therefore give stay, stay,
    // Idle.
    return transit<Idle>();
}

sc::result Tasking::react(const Ev::TaskStatus& event) {
    if (isBackup(event)) {
        return transit<BackingUp>();
    }
    if (isOtherTask(event)) {
        // A change from one other task to another, such as restore to consolidation, keeps this
        // state because the permissions are the same.
        return discard_event();
    }
    return transit<Idle>();
}

} // namespace BackupControlStateMachineDetail

BackupControlStateMachine::BackupControlStateMachine(BackupControlStateMachineController& controller)
    : controller_(controller) {
    // Must follow the binding of controller_, which the entry actions use straight away.
    initiate();
}

BackupControlStateMachine::~BackupControlStateMachine() {
    // Leaves the states while this class is still whole, since the base destructor runs only after
    // it is gone. If the owner has already terminated the machine, this has no effect.
    terminate();
}

BackupControlStateMachineController& BackupControlStateMachine::controller() {
    return controller_;
}

} // namespace tray
