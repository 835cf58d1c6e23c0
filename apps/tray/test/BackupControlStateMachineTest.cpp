// Every transition of the backup control machine, with its log lines and controller calls.
#include "backupcontrol/BackupControlStateMachine.h"

#include "TrayTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tray {
namespace {

using Ev = BackupControlStateMachineDetail::Context::Ev;

// Writes each controller call as text in call order. std::to_string turns the bool into 1 or 0, so
// disabling cancel is recorded as cancel=0.
struct RecordingController final : BackupControlStateMachineController {
    void setBackupNowEnabled(bool enabled) override { calls.push_back("backupNow=" + std::to_string(enabled)); }
    void setCancelEnabled(bool enabled) override { calls.push_back("cancel=" + std::to_string(enabled)); }
    void requestTaskStatus() override { calls.push_back("requestTaskStatus"); }
    std::vector<std::string> calls;
};

// Builds the task report for a kind from 0 to 4. Kind 0 is the inactive state; the others index
// the name table and pass through the DTO's JSON parsing, so 2 gives the id task-2 with the type
// RESTORE. The range is not checked, so callers must keep to it.
AgentTaskSubject::Data task(int kind) {
    static const char* const names[] = {"", "BACKUP", "RESTORE", "ROLLUP", "ARCHIVE"};
    if (kind == 0) {
        return AgentTaskSubject::Data::inactive();
    }
    std::istringstream json(std::string(R"({"id": "task-)") + std::to_string(kind) + R"(", "taskType": ")" +
                            names[kind] + R"("})");
    return AgentTaskSubject::Data::fromTaskDto(dto::agent::AgentTaskDto::create(json));
}

// One event as the tables write it: "on", "off", "start", "ok", "fail", "t0" .. "t4".
void deliver(BackupControlStateMachine& machine, const std::string& event) {
    // Event names must be spelled exactly as listed: whatever matches none of the earlier branches
    // is taken for a task event, whose second character is the kind, as in t3 for 3.
    if (event == "on") {
        machine.process_event(Ev::ServiceOn());
    } else if (event == "off") {
        machine.process_event(Ev::ServiceOff());
    } else if (event == "start") {
        machine.process_event(Ev::StartBackup());
    } else if (event == "ok" || event == "fail") {
        machine.process_event(Ev::BackupControlResponse(event == "ok"));
    } else {
        machine.process_event(Ev::TaskStatus(task(event[1] - '0')));
    }
}

// "E:Idle" / "X:Idle" stand for the full lines.
std::string expand(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        // E:Idle becomes BackupControlStateMachine: Enter: Idle. The first letter picks the word,
        // and substr(2) skips the letter and its colon.
        text += std::string("BackupControlStateMachine: ") + (line[0] == 'E' ? "Enter: " : "Exit: ") +
                line.substr(2) + "\n";
    }
    return text;
}

// The events that lead from a fresh machine to each state.
const std::vector<std::pair<std::string, std::vector<std::string>>> kPaths{
    {"ServiceAbsent", {}},
    {"Idle", {"on"}},
    {"WaitingForBackupResponse", {"on", "start"}},
    {"WaitingForStatus", {"on", "start", "fail"}},
    {"BackingUp", {"on", "t1"}},
    {"Tasking", {"on", "t2"}},
};

// One row of the table: in the state from, the event must log exactly lines and make exactly
// calls. Two empty lists mean that the event is dropped without a trace.
struct Transition {
    std::string from;
    std::string event;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
};

// ServicePresent encloses the other states of the table except ServiceAbsent, so moves between the
// inner states do not log it, while off leaves the inner state first and then ServicePresent. The
// kinds t2, t3 and t4 share the state Tasking, so t3 in Tasking is no change. While a backup
// response is awaited, t0 and t1 are dropped; after a failed response the next report decides,
// with t0 leading back to Idle, where a backup can be started again.
const std::vector<Transition> kTransitions{
    {"ServiceAbsent", "on", {"X:ServiceAbsent", "E:ServicePresent", "E:Idle"}, {"backupNow=1", "cancel=0"}},
    {"ServiceAbsent", "off", {}, {}},
    {"ServiceAbsent", "start", {}, {}},
    {"ServiceAbsent", "t1", {}, {}},
    {"ServiceAbsent", "ok", {}, {}},
    {"Idle", "start", {"X:Idle", "E:WaitingForBackupResponse"}, {"backupNow=0"}},
    {"Idle", "t1", {"X:Idle", "E:BackingUp"}, {"backupNow=0", "cancel=1"}},
    {"Idle", "t2", {"X:Idle", "E:Tasking"}, {"backupNow=0", "cancel=0"}},
    {"Idle", "t3", {"X:Idle", "E:Tasking"}, {"backupNow=0", "cancel=0"}},
    {"Idle", "t4", {"X:Idle", "E:Tasking"}, {"backupNow=0", "cancel=0"}},
    {"Idle", "t0", {}, {}},
    {"Idle", "ok", {}, {}},
    {"Idle", "on", {}, {}},
    {"Idle", "off", {"X:Idle", "X:ServicePresent", "E:ServiceAbsent"}, {"backupNow=0", "cancel=0"}},
    {"WaitingForBackupResponse", "ok", {"X:WaitingForBackupResponse", "E:BackingUp"}, {"backupNow=0", "cancel=1"}},
    {"WaitingForBackupResponse", "fail", {"X:WaitingForBackupResponse", "E:WaitingForStatus"}, {"requestTaskStatus"}},
    {"WaitingForBackupResponse", "t0", {}, {}},
    {"WaitingForBackupResponse", "t1", {}, {}},
    {"WaitingForBackupResponse", "start", {}, {}},
    {"WaitingForBackupResponse", "off",
     {"X:WaitingForBackupResponse", "X:ServicePresent", "E:ServiceAbsent"}, {"backupNow=0", "cancel=0"}},
    {"WaitingForStatus", "t1", {"X:WaitingForStatus", "E:BackingUp"}, {"backupNow=0", "cancel=1"}},
    {"WaitingForStatus", "t2", {"X:WaitingForStatus", "E:Tasking"}, {"backupNow=0", "cancel=0"}},
    {"WaitingForStatus", "t0", {"X:WaitingForStatus", "E:Idle"}, {"backupNow=1", "cancel=0"}},
    {"WaitingForStatus", "ok", {}, {}},
    {"WaitingForStatus", "start", {}, {}},
    {"BackingUp", "t2", {"X:BackingUp", "E:Tasking"}, {"backupNow=0", "cancel=0"}},
    {"BackingUp", "t1", {}, {}},
    {"BackingUp", "t0", {"X:BackingUp", "E:Idle"}, {"backupNow=1", "cancel=0"}},
    {"BackingUp", "start", {}, {}},
    {"BackingUp", "ok", {}, {}},
    {"BackingUp", "off", {"X:BackingUp", "X:ServicePresent", "E:ServiceAbsent"}, {"backupNow=0", "cancel=0"}},
    {"Tasking", "t1", {"X:Tasking", "E:BackingUp"}, {"backupNow=0", "cancel=1"}},
    {"Tasking", "t3", {}, {}},
    {"Tasking", "t0", {"X:Tasking", "E:Idle"}, {"backupNow=1", "cancel=0"}},
    {"Tasking", "start", {}, {}},
    {"Tasking", "off", {"X:Tasking", "X:ServicePresent", "E:ServiceAbsent"}, {"backupNow=0", "cancel=0"}},
};

TEST(BackupControlStateMachine, StartsAbsentWithBothActionsDisabled) {
    RecordingController controller;
    // Captured before the machine is built, because the constructor already enters the initial
    // states.
    test::StreamCapture out(std::cout);
    BackupControlStateMachine machine(controller);
    EXPECT_EQ(expand({"E:Active", "E:ServiceAbsent"}), out.text());
    EXPECT_EQ((std::vector<std::string>{"backupNow=0", "cancel=0"}), controller.calls);
}

TEST(BackupControlStateMachine, EveryTransitionWritesItsLinesAndCallsItsEntryActions) {
    for (const auto& t : kTransitions) {
        SCOPED_TRACE(t.from + " + " + t.event);
        RecordingController controller;
        test::StreamCapture out(std::cout);
        BackupControlStateMachine machine(controller);
        // Brings a fresh machine to the row's state; for Tasking that is on, then t2. A state
        // without an entry in kPaths would leave the machine in ServiceAbsent.
        for (const auto& [state, path] : kPaths) {
            if (state == t.from) {
                for (const auto& event : path) {
                    deliver(machine, event);
                }
            }
        }
        // Marks where the output of the preparation ends, so that only the tested event's lines
        // and calls are compared.
        const std::string before = out.text();
        controller.calls.clear();
        deliver(machine, t.event);
        EXPECT_EQ(expand(t.lines), out.text().substr(before.size()));
        EXPECT_EQ(t.calls, controller.calls);
    }
}

// After the explicit terminate the destructor runs at the end of the block, and it must not leave
// the states a second time. The count of Exit: Active over the whole output therefore has to be 1.
TEST(BackupControlStateMachine, DestructionLeavesTheStatesInnermostFirst) {
    RecordingController controller;
    test::StreamCapture out(std::cout);
    {
        BackupControlStateMachine machine(controller);
        deliver(machine, "on");
        deliver(machine, "t1");
        const std::string before = out.text();
        machine.terminate();
        EXPECT_EQ(expand({"X:BackingUp", "X:ServicePresent", "X:Active"}), out.text().substr(before.size()));
    }
    // Terminated once only.
    EXPECT_EQ(1u, [&] {
        std::size_t count = 0;
        // The search resumes one character after the start of the last match, so no match is
        // counted twice.
        for (auto at = out.text().find("Exit: Active"); at != std::string::npos;
             at = out.text().find("Exit: Active", at + 1)) {
            ++count;
        }
        return count;
    }());
}

TEST(BackupControlStateMachine, TypicalRunLogsLineByLine) {
    RecordingController controller;
    test::StreamCapture out(std::cout);
    BackupControlStateMachine machine(controller);
    // The t1 adds no line, because ok has already led to BackingUp; t0 then returns to Idle.
    for (const char* event : {"on", "start", "ok", "t1", "t0"}) {
        deliver(machine, event);
    }
    EXPECT_EQ(expand({"E:Active", "E:ServiceAbsent", "X:ServiceAbsent", "E:ServicePresent", "E:Idle", "X:Idle",
                      "E:WaitingForBackupResponse", "X:WaitingForBackupResponse", "E:BackingUp", "X:BackingUp",
                      "E:Idle"}),
              out.text());
}

} // namespace
} // namespace tray
