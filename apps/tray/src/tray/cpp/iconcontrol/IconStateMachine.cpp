/*
 * Turns connection, task and backup-failure events into controller calls that set the icon, the
 * task tool tip and the animation. Two regions are active side by side: one follows the connection
 * and the task, the other whether the icon is animating. The first does not start or stop an
 * animation itself; it posts StartIconAnimation and StopIconAnimation, which Boost.Statechart
 * queues until the current reaction is finished, and the second region then calls the controller.
 * Icon and tool tip calls made on entering a state therefore come before the animation calls they
 * lead to.
 */
#include "iconcontrol/IconStateMachine.h"

#include "statechart/EnterExitLine.h"
#include "statechart/StateWithController.h"

#include <boost/mpl/list.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/transition.hpp>

namespace tray {
namespace IconStateMachineDetail {

namespace sc = boost::statechart;
namespace mpl = boost::mpl;

using Ev = Context::Event;

constexpr char kLinePrefix[] = "";

// A state that acts through the controller.
template <class State, class Outer, class Inner = mpl::list<>>
struct ControllingState
    : state_chart::StateWithController<sc::state<State, Outer, Inner>, IconStateMachineController, Context> {
    using state_chart::StateWithController<sc::state<State, Outer, Inner>, IconStateMachineController,
                                           Context>::StateWithController;
};

struct QorNotConnected;
struct QorConnected;
struct TaskNotInProgress;
struct TaskInProgress;
struct BackupFailureNeedsAttention;
struct IconNotAnimating;
struct IconAnimating;

struct Active : sc::simple_state<Active, IconStateMachine, mpl::list<QorNotConnected, IconNotAnimating>> {
    state_chart::EnterExitLine line_{kLinePrefix, "Active"};
};

// The first region begins here, so showOffline() is already called while the IconStateMachine
// constructor runs. Only QorOn is handled: a TaskStarted that arrives in this state is dropped.
struct QorNotConnected : ControllingState<QorNotConnected, Active::orthogonal<0>> {
    using reactions = sc::transition<Ev::QorOn, QorConnected>;

    explicit QorNotConnected(my_context context) : ControllingState(context) { controller().showOffline(); }

    state_chart::EnterExitLine line_{kLinePrefix, "QorNotConnected"};
};

// Handles QorOff once for its three inner states: whichever is active is left, with its exit
// action, before this state is.
struct QorConnected : sc::simple_state<QorConnected, Active::orthogonal<0>, TaskNotInProgress> {
    using reactions = sc::transition<Ev::QorOff, QorNotConnected>;

    state_chart::EnterExitLine line_{kLinePrefix, "QorConnected"};
};

struct TaskNotInProgress : ControllingState<TaskNotInProgress, QorConnected> {
    using reactions = mpl::list<sc::transition<Ev::TaskStarted, TaskInProgress>,
                                sc::transition<Ev::UnattendedBackupFailure, BackupFailureNeedsAttention>>;

    explicit TaskNotInProgress(my_context context) : ControllingState(context) {
        controller().hideTaskToolTip();
        controller().showOnline();
    }

    state_chart::EnterExitLine line_{kLinePrefix, "TaskNotInProgress"};
};

struct TaskInProgress : ControllingState<TaskInProgress, QorConnected> {
    using reactions = mpl::list<sc::custom_reaction<Ev::TaskStarted>, sc::transition<Ev::TaskStopped, TaskNotInProgress>>;

    explicit TaskInProgress(my_context context) : ControllingState(context) {
        const auto* started = dynamic_cast<const Ev::TaskStarted*>(triggering_event());
        show(started ? started->taskType : 0);
    }

    // The stop waits in the queue until the transition has ended: on TaskStopped the controller
    // gets showOnline() first and stopAnimation() after it.
    void exit() { post_event(Ev::StopIconAnimation()); }

    sc::result react(const Ev::TaskStarted& event) {
        // A repeated start of the same kind leaves the running animation alone. With type 0
        // running, a start of type 1 changes the tool tip and posts a new start, which
        // IconAnimating answers without a stop in between.
        if (event.taskType != taskType) {
            show(event.taskType);
        }
        return discard_event();
    }

    void show(int type) {
        taskType = type;
        controller().showTaskToolTip(type);
        post_event(Ev::StartIconAnimation(toAnimationType(type)));
    }

    state_chart::EnterExitLine line_{kLinePrefix, "TaskInProgress"};
    int taskType = 0;
};

struct BackupFailureNeedsAttention : sc::state<BackupFailureNeedsAttention, QorConnected> {
    using reactions = mpl::list<sc::transition<Ev::TaskStarted, TaskInProgress>,
                                sc::transition<Ev::NoUnattendedBackupFailure, TaskNotInProgress>>;

    explicit BackupFailureNeedsAttention(my_context context)
        : sc::state<BackupFailureNeedsAttention, QorConnected>(context) {
        post_event(Ev::StartIconAnimation(kAttentionAnimation));
    }

    // When a task starts during the blink, this stop is queued before TaskInProgress posts its
    // start, so the controller sees stopAnimation() and then startAnimation() with the task's
    // type.
    void exit() { post_event(Ev::StopIconAnimation()); }

    state_chart::EnterExitLine line_{kLinePrefix, "BackupFailureNeedsAttention"};
};

// A StopIconAnimation that arrives in this state has no reaction and is dropped, so it does not
// reach the controller.
struct IconNotAnimating : sc::simple_state<IconNotAnimating, Active::orthogonal<1>> {
    using reactions = sc::transition<Ev::StartIconAnimation, IconAnimating, IconStateMachine,
                                     &IconStateMachine::startIconAnimation>;

    state_chart::EnterExitLine line_{kLinePrefix, "IconNotAnimated"};
};

struct IconAnimating : sc::simple_state<IconAnimating, Active::orthogonal<1>> {
    using reactions = mpl::list<sc::transition<Ev::StopIconAnimation, IconNotAnimating, IconStateMachine,
                                               &IconStateMachine::onStopIconAnimation>,
                                sc::custom_reaction<Ev::StartIconAnimation>>;

    sc::result react(const Ev::StartIconAnimation& event) {
        outermost_context().startIconAnimation(event);
        return discard_event();
    }

    state_chart::EnterExitLine line_{kLinePrefix, "IconAnimated"};
};

} // namespace IconStateMachineDetail

IconStateMachine::IconStateMachine(IconStateMachineController& controller) : controller_(controller) {
    initiate();
}

void IconStateMachine::restart() {
    // initiate() first terminates a machine that is still running, then enters QorNotConnected and
    // IconNotAnimating again, so showOffline() is called once more.
    initiate();
}

IconStateMachine::~IconStateMachine() {
    // Leaves the states with their exit actions while this machine is still whole.
    terminate();
}

IconStateMachineController& IconStateMachine::controller() {
    return controller_;
}

void IconStateMachine::startIconAnimation(const Event::StartIconAnimation& event) {
    controller_.startAnimation(event.type);
}

void IconStateMachine::stopIconAnimation() {
    controller_.stopAnimation();
}

void IconStateMachine::onStopIconAnimation(const Event::StopIconAnimation&) {
    stopIconAnimation();
}

} // namespace tray
