#pragma once

#include "iconcontrol/AnimationType.h"
#include "iconcontrol/IconStateMachineController.h"

#include <boost/statechart/event.hpp>
#include <boost/statechart/state_machine.hpp>

namespace tray {

namespace IconStateMachineDetail {

struct Active;

// What the states reach through the machine.
struct Context {
    struct Event {
        struct QorOn : boost::statechart::event<QorOn> {};
        struct QorOff : boost::statechart::event<QorOff> {};
        // taskType: an AgentTask value, 0 to 3.
        struct TaskStarted : boost::statechart::event<TaskStarted> {
            explicit TaskStarted(int taskType) : taskType(taskType) {}
            int taskType;
        };
        struct TaskStopped : boost::statechart::event<TaskStopped> {};
        struct UnattendedBackupFailure : boost::statechart::event<UnattendedBackupFailure> {};
        struct NoUnattendedBackupFailure : boost::statechart::event<NoUnattendedBackupFailure> {};
        struct StartIconAnimation : boost::statechart::event<StartIconAnimation> {
            explicit StartIconAnimation(AnimationType type) : type(type) {}
            AnimationType type;
        };
        struct StopIconAnimation : boost::statechart::event<StopIconAnimation> {};
    };

    virtual IconStateMachineController& controller() = 0;
    virtual void startIconAnimation(const Event::StartIconAnimation& event) = 0;
    virtual void stopIconAnimation() = 0;
    virtual ~Context() = default;
};

} // namespace IconStateMachineDetail

// Chooses the icon's picture, animation and tool tip. Two orthogonal regions: the agent's
// connection and task, and whether the icon animates. Runs on the UI thread; starts inside
// its constructor and leaves its states (with their exit actions) inside its destructor.
class IconStateMachine
    : public IconStateMachineDetail::Context,
      public boost::statechart::state_machine<IconStateMachine, IconStateMachineDetail::Active> {
public:
    explicit IconStateMachine(IconStateMachineController& controller);
    ~IconStateMachine() override;

    // Leaves the active states as terminate() does, then starts afresh in the initial states.
    void restart();

    IconStateMachine(const IconStateMachine&) = delete;
    IconStateMachine& operator=(const IconStateMachine&) = delete;

    IconStateMachineController& controller() override;
    void startIconAnimation(const Event::StartIconAnimation& event) override;
    void stopIconAnimation() override;
    // The transition action of leaving the animation.
    void onStopIconAnimation(const Event::StopIconAnimation& event);

private:
    IconStateMachineController& controller_;
};

} // namespace tray
