#pragma once

#include "monitor/AgentSubjects.h"

#include <boost/statechart/event.hpp>
#include <boost/statechart/state_machine.hpp>

namespace tray {

// What the backup control machine asks of its owner.
class BackupControlStateMachineController {
public:
    virtual void setBackupNowEnabled(bool enabled) = 0;
    virtual void setCancelEnabled(bool enabled) = 0;
    // Ask the agent for its active task; the answer comes back as a TaskStatus event.
    virtual void requestTaskStatus() = 0;
    virtual ~BackupControlStateMachineController() = default;
};

namespace BackupControlStateMachineDetail {

struct Active;

// The machine as its states reach it.
struct Context {
    virtual BackupControlStateMachineController& controller() = 0;
    virtual ~Context() = default;

    struct Ev {
        // The agent became present / absent.
        struct ServiceOn : boost::statechart::event<ServiceOn> {};
        struct ServiceOff : boost::statechart::event<ServiceOff> {};
        // The user's start request went to the agent.
        struct StartBackup : boost::statechart::event<StartBackup> {};
        // The agent's active task, on every report.
        struct TaskStatus : boost::statechart::event<TaskStatus> {
            explicit TaskStatus(AgentTaskSubject::Data data) : data(std::move(data)) {}
            AgentTaskSubject::Data data;
        };
        // The agent's answer to the start request.
        struct BackupControlResponse : boost::statechart::event<BackupControlResponse> {
            explicit BackupControlResponse(bool success) : success(success) {}
            bool success;
        };
    };
};

} // namespace BackupControlStateMachineDetail

// Decides when "Backup Now" and "Cancel Backup" are allowed, from the agent's presence, its
// active task and the answer to the tray's own start request. Runs on the UI thread; each
// event is handled completely inside process_event. Starts at construction (entering
// Active and ServiceAbsent); every state entered or left writes a line on standard output.
class BackupControlStateMachine
    : public BackupControlStateMachineDetail::Context,
      public boost::statechart::state_machine<BackupControlStateMachine, BackupControlStateMachineDetail::Active> {
public:
    // The controller must outlive the machine.
    explicit BackupControlStateMachine(BackupControlStateMachineController& controller);
    // Leaves the active states, innermost first, while the controller still exists.
    ~BackupControlStateMachine() override;

    BackupControlStateMachineController& controller() override;

private:
    BackupControlStateMachineController& controller_;
};

} // namespace tray
