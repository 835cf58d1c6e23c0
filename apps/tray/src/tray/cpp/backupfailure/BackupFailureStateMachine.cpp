/*
 * Tracks one failed backup through nested states: BackupFailureAbsent and BackupFailurePresent
 * exclude each other, and inside the latter a focus check picks attended or unattended. The outer
 * state holds the id reported last, which the inner states read or replace, so it must be set
 * before they are entered. Entering and leaving states drives the controller's tooltip and
 * attention calls. While a failure is unattended, a timer polls the focus and queues an event for
 * the machine.
 */
#include "backupfailure/BackupFailureStateMachine.h"

#include "statechart/EnterExitLine.h"
#include "statechart/StateWithController.h"
#include "window/WmTimer.h"

#include <boost/mpl/list.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/transition.hpp>

#include <chrono>
#include <iostream>

namespace tray {
namespace BackupFailureStateMachineDetail {

namespace sc = boost::statechart;
namespace mpl = boost::mpl;

using Machine = BackupFailureStateMachine;

constexpr char kLinePrefix[] = "BackupFailureStateMachine: ";
// Period of the focus poll, which is started only on entering BackupFailureIsUnattended.
constexpr std::chrono::milliseconds kFocusCheckInterval{1000};

// A state that acts through the controller.
template <class State, class Outer, class Inner = mpl::list<>>
struct ControllingState
    : state_chart::StateWithController<sc::state<State, Outer, Inner>, BackupFailureStateMachineController, Context> {
    using state_chart::StateWithController<sc::state<State, Outer, Inner>, BackupFailureStateMachineController,
                                           Context>::StateWithController;
};

struct BackupFailurePresent;
struct EvaluatingUiFocus;
struct BackupFailureIsAttended;
struct BackupFailureIsUnattended;

// Initial state, so the tooltip is also hidden when the machine starts. A further report of no
// failure has no reaction here and changes nothing.
struct BackupFailureAbsent : ControllingState<BackupFailureAbsent, Machine> {
    using reactions = sc::transition<Context::Ev::BackupFailurePresent, BackupFailurePresent>;

    explicit BackupFailureAbsent(my_context context) : ControllingState(context) {
        controller().hideBackupFailedToolTip();
    }

    state_chart::EnterExitLine line_{kLinePrefix, "BackupFailureAbsent"};
};

// Stays active while its inner states change, so the tooltip is requested once per stretch of
// failures, not again for each new id.
struct BackupFailurePresent : ControllingState<BackupFailurePresent, Machine, EvaluatingUiFocus> {
    using reactions = mpl::list<sc::transition<Context::Ev::BackupFailureAbsent, BackupFailureAbsent>,
                                sc::custom_reaction<Context::Ev::BackupFailurePresent>>;

    explicit BackupFailurePresent(my_context context) : ControllingState(context) {
        // The triggering event is known only by its base type, hence the cast. The id is stored
        // here because the inner state is constructed after this constructor has finished.
        if (const auto* present = dynamic_cast<const Context::Ev::BackupFailurePresent*>(triggering_event())) {
            failureId = present->failureId;
        }
        controller().showBackupFailedToolTip();
    }

    // A report that no inner state took: the latest failure is the current one.
    sc::result react(const Context::Ev::BackupFailurePresent& event) {
        // Reached from BackupFailureIsUnattended, which has no reaction of its own to this event.
        // If "A" is unattended and "B" is reported, the id becomes "B" without a second
        // notification, and a later focus marks "B" as attended.
        failureId = event.failureId;
        return forward_event();
    }

    state_chart::EnterExitLine line_{kLinePrefix, "BackupFailurePresent"};
    std::string failureId;
};

// Passing state that branches on the focus. A constructor cannot make a transition, so it posts
// Choice, which the machine handles after the entry is complete and before the process_event call
// returns.
struct EvaluatingUiFocus : sc::state<EvaluatingUiFocus, BackupFailurePresent> {
    struct Choice : sc::event<Choice> {};

    using reactions = sc::custom_reaction<Choice>;

    explicit EvaluatingUiFocus(my_context context) : sc::state<EvaluatingUiFocus, BackupFailurePresent>(context) {
        post_event(Choice());
    }

    sc::result react(const Choice&) {
        if (outermost_context().uiHasFocus()) {
            std::cout << "EvaluatingUiFocus: uiHasFocus" << std::endl;
            // The transition destroys this state, so its result must be returned at once and no
            // member touched afterwards.
            return transit<BackupFailureIsAttended>();
        }
        std::cout << "EvaluatingUiFocus: [!]uiHasFocus" << std::endl;
        return transit<BackupFailureIsUnattended>();
    }

    state_chart::EnterExitLine line_{kLinePrefix, "EvaluatingUiFocus"};
};

// Remembers which failure the user has seen, so that repeated polls of the same one stay quiet.
struct BackupFailureIsAttended : sc::state<BackupFailureIsAttended, BackupFailurePresent> {
    using reactions = sc::custom_reaction<Context::Ev::BackupFailurePresent>;

    explicit BackupFailureIsAttended(my_context context)
        : sc::state<BackupFailureIsAttended, BackupFailurePresent>(context),
          attendedId(this->context<BackupFailurePresent>().failureId) {}

    sc::result react(const Context::Ev::BackupFailurePresent& event) {
        // Discarding keeps the event from the outer state's reaction. With "A" attended, another
        // "A" ends here, while "B" goes on to a new focus check.
        if (event.failureId == attendedId) {
            return discard_event();
        }
        std::cout << "BackupFailureIsAttended: [!isAttendedFailure]" << std::endl;
        // The user has not seen this failure yet: it is the one evaluated now, and the one
        // taken as attended should the console have the focus.
        context<BackupFailurePresent>().failureId = event.failureId;
        return transit<EvaluatingUiFocus>();
    }

    state_chart::EnterExitLine line_{kLinePrefix, "BackupFailureIsAttended"};
    std::string attendedId;
};

// Draws attention from entry to exit. The controller's two notifications form a pair: one in the
// constructor, its counterpart in exit().
struct BackupFailureIsUnattended : ControllingState<BackupFailureIsUnattended, BackupFailurePresent> {
    using reactions = sc::transition<Context::Ev::UiReceivedFocus, BackupFailureIsAttended>;

    explicit BackupFailureIsUnattended(my_context context) : ControllingState(context) {
        // The callback captures this state, so the timer must not outlive it; the state therefore
        // owns the timer.
        focusCheck = std::make_unique<WmTimer>(
            outermost_context().window(), kFocusCheckInterval, [this] { onFocusCheck(); }, true);
        controller().notifyUnattendedBackupFailure();
        focusCheck->startTimer();
    }

    // Statechart calls this before destroying the state, whether focus arrives, the failure
    // disappears or the machine is terminated.
    void exit() {
        controller().notifyNoUnattendedBackupFailure();
        focusCheck.reset();
    }

    // Outside event processing: the event waits for the next one the machine is given.
    void onFocusCheck() {
        // Several ticks can queue several events. The first one handled leads to
        // BackupFailureIsAttended, and the rest find no reaction there. If the next report is that
        // no failure exists, that is handled first and the queued events have no effect.
        if (outermost_context().uiHasFocus()) {
            post_event(Context::Ev::UiReceivedFocus());
        }
    }

    state_chart::EnterExitLine line_{kLinePrefix, "BackupFailureIsUnattended"};
    std::unique_ptr<WmTimer> focusCheck;
};

} // namespace BackupFailureStateMachineDetail

// The members are set before initiate(), because entering the first state already calls
// hideBackupFailedToolTip(). The controller must be able to take that call while it is still
// constructing this machine.
BackupFailureStateMachine::BackupFailureStateMachine(WindowMessageHandler& window,
                                                     BackupFailureStateMachineController& controller,
                                                     std::shared_ptr<UiFocusSupplier> focus)
    : window_(window), controller_(controller), focus_(std::move(focus)) {
    initiate();
}

// initiate() itself terminates a running machine first, so no separate terminate() is needed.
void BackupFailureStateMachine::restart() {
    initiate();
}

// The base class destructor would destroy the states without calling their exit(), and an
// unattended failure would never be withdrawn from the controller.
BackupFailureStateMachine::~BackupFailureStateMachine() {
    // Leaves the states with their exit actions while this machine is still whole.
    terminate();
}

WindowMessageHandler& BackupFailureStateMachine::window() {
    return window_;
}

// Without a focus supplier the console counts as unfocused, so a newly reported failure becomes
// unattended.
bool BackupFailureStateMachine::uiHasFocus() {
    return focus_ && focus_->hasFocus();
}

BackupFailureStateMachineController& BackupFailureStateMachine::controller() {
    return controller_;
}

} // namespace tray
