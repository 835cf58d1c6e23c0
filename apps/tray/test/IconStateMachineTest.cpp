// The icon machine against a controller that writes its calls into the same transcript
// as the machine's "Enter: "/"Exit: " lines.
#include "IconTestFakes.h"
#include "iconcontrol/AnimationType.h"
#include "iconcontrol/IconStateMachine.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tray::test {
namespace {

using Ev = IconStateMachineDetail::Context::Event;

// The "> " prefix keeps controller calls apart from the machine's own lines, and the shared stream
// keeps their relative order, which a separate list of calls would lose.
class TranscriptController final : public IconStateMachineController {
public:
    void startAnimation(int type) override { std::cout << "> startAnimation " << type << std::endl; }
    void stopAnimation() override { std::cout << "> stopAnimation" << std::endl; }
    void showOffline() override { std::cout << "> showOffline" << std::endl; }
    void showOnline() override { std::cout << "> showOnline" << std::endl; }
    void hideTaskToolTip() override { std::cout << "> hideTaskToolTip" << std::endl; }
    void showTaskToolTip(int type) override {
        std::cout << "> showTaskToolTip " << type << std::endl;
        // The line is written before the throw, so the transcript still shows which call failed.
        if (type == failingTaskType) {
            throw std::runtime_error("tool tip failed");
        }
    }
    // The tests send task types 0 to 3, so -1 matches none of them and the controller throws only
    // where a test sets this field.
    int failingTaskType = -1;
};

// Events by name: on, off, task0..task3, stopped, unattended, attended.
void send(IconStateMachine& machine, const std::string& event) {
    if (event == "on") {
        machine.process_event(Ev::QorOn());
    } else if (event == "off") {
        machine.process_event(Ev::QorOff());
    } else if (event.rfind("task", 0) == 0) {
        // rfind with position 0 matches only at the start of the name; the digits after it become
        // the type, so "task3" sends TaskStarted(3).
        machine.process_event(Ev::TaskStarted(std::stoi(event.substr(4))));
    } else if (event == "stopped") {
        machine.process_event(Ev::TaskStopped());
    } else if (event == "unattended") {
        machine.process_event(Ev::UnattendedBackupFailure());
    } else if (event == "attended") {
        machine.process_event(Ev::NoUnattendedBackupFailure());
    } else {
        // A misspelt name has to fail here, because the cases that expect an empty transcript
        // would otherwise pass without sending anything. FAIL returns from this function only,
        // which must therefore stay void, and the calling test carries on.
        FAIL() << "unknown event " << event;
    }
}

// One row of the table: the events in `before` bring a new machine into the starting state, and
// `transcript` holds only the lines that `event` itself causes, in exact order.
struct MachineCase {
    const char* name;
    std::vector<std::string> before;
    // The event under test; "end" destroys the machine.
    std::string event;
    std::vector<std::string> transcript;
};

class IconMachineTransition : public ::testing::TestWithParam<MachineCase> {};

// The controller is declared before the machine, so it outlives the machine that calls it. The
// machine sits in a unique_ptr so that "end" can destroy it while the capture is still active and
// its exit lines can be compared.
TEST_P(IconMachineTransition, WritesTheLinesAndCallsTheController) {
    const MachineCase& c = GetParam();
    TranscriptController controller;
    auto machine = std::make_unique<IconStateMachine>(controller);
    {
        // Swallows the lines of the preparing events. The block ends this capture before the next
        // one starts on the same stream, so the compared text begins with the event under test.
        StreamCapture quiet(std::cout);
        for (const auto& event : c.before) {
            send(*machine, event);
        }
    }
    StreamCapture out(std::cout);
    if (c.event == "end") {
        machine.reset();
    } else {
        send(*machine, c.event);
    }
    EXPECT_EQ(c.transcript, linesOf(out.text()));
}

using Lines = std::vector<std::string>;
// An empty transcript means that the event caused neither a state change line nor a controller
// call.
const Lines kNothing;

// The connection and task states form one region, the animation states another, and the first
// finishes its change before the second reacts. With "on", "unattended", then "task2", the tool
// tip for 2 appears first; then the attention animation stops, the icon passes through
// IconNotAnimated, and animation 2 starts. Going from task0 to task3 instead calls startAnimation
// 3 directly, with no stop and no state lines. The last argument names each test after its row, so
// the names must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    IconStateMachine, IconMachineTransition,
    ::testing::Values(
        MachineCase{"AgentAnswers", {}, "on",
                    {"Exit: QorNotConnected", "Enter: QorConnected", "Enter: TaskNotInProgress", "> hideTaskToolTip",
                     "> showOnline"}},
        MachineCase{"BackupStarts", {"on"}, "task0",
                    {"Exit: TaskNotInProgress", "Enter: TaskInProgress", "> showTaskToolTip 0", "Exit: IconNotAnimated",
                     "> startAnimation 0", "Enter: IconAnimated"}},
        MachineCase{"TaskChangesKind", {"on", "task0"}, "task3", {"> showTaskToolTip 3", "> startAnimation 3"}},
        MachineCase{"SameTaskAgain", {"on", "task0"}, "task0", kNothing},
        MachineCase{"AgentGoesDuringATask", {"on", "task0"}, "off",
                    {"Exit: TaskInProgress", "Exit: QorConnected", "Enter: QorNotConnected", "> showOffline",
                     "Exit: IconAnimated", "> stopAnimation", "Enter: IconNotAnimated"}},
        MachineCase{"TaskEnds", {"on", "task1"}, "stopped",
                    {"Exit: TaskInProgress", "Enter: TaskNotInProgress", "> hideTaskToolTip", "> showOnline",
                     "Exit: IconAnimated", "> stopAnimation", "Enter: IconNotAnimated"}},
        MachineCase{"FailureNeedsAttention", {"on"}, "unattended",
                    {"Exit: TaskNotInProgress", "Enter: BackupFailureNeedsAttention", "Exit: IconNotAnimated",
                     "> startAnimation 4", "Enter: IconAnimated"}},
        MachineCase{"FailureAttended", {"on", "unattended"}, "attended",
                    {"Exit: BackupFailureNeedsAttention", "Enter: TaskNotInProgress", "> hideTaskToolTip",
                     "> showOnline", "Exit: IconAnimated", "> stopAnimation", "Enter: IconNotAnimated"}},
        MachineCase{"TaskStartsWhileFailureNeedsAttention", {"on", "unattended"}, "task2",
                    {"Exit: BackupFailureNeedsAttention", "Enter: TaskInProgress", "> showTaskToolTip 2",
                     "Exit: IconAnimated", "> stopAnimation", "Enter: IconNotAnimated", "Exit: IconNotAnimated",
                     "> startAnimation 2", "Enter: IconAnimated"}},
        MachineCase{"AgentGoesWhileFailureNeedsAttention", {"on", "unattended"}, "off",
                    {"Exit: BackupFailureNeedsAttention", "Exit: QorConnected", "Enter: QorNotConnected",
                     "> showOffline", "Exit: IconAnimated", "> stopAnimation", "Enter: IconNotAnimated"}},
        MachineCase{"FailureDuringATaskIsDropped", {"on", "task0"}, "unattended", kNothing},
        MachineCase{"FailureAgainIsDropped", {"on", "unattended"}, "unattended", kNothing},
        MachineCase{"TaskWhileOfflineIsDropped", {}, "task0", kNothing},
        MachineCase{"FailureWhileOfflineIsDropped", {}, "unattended", kNothing},
        MachineCase{"OfflineAgainIsDropped", {}, "off", kNothing},
        MachineCase{"OnlineAgainIsDropped", {"on"}, "on", kNothing},
        MachineCase{"StopWithoutTaskIsDropped", {"on"}, "stopped", kNothing},
        MachineCase{"AttendedWithoutFailureIsDropped", {"on"}, "attended", kNothing},
        // Innermost first, the later region before the earlier.
        MachineCase{"EndIdle", {}, "end", {"Exit: IconNotAnimated", "Exit: QorNotConnected", "Exit: Active"}},
        // The exit action's StopIconAnimation goes into the ending machine and is not processed.
        MachineCase{"EndDuringATask", {"on", "task0"}, "end",
                    {"Exit: IconAnimated", "Exit: TaskInProgress", "Exit: QorConnected", "Exit: Active"}}),
    [](const ::testing::TestParamInfo<MachineCase>& info) { return std::string(info.param.name); });

// The capture is declared before the machine because the initial states are entered during
// construction. showOffline comes before "Enter: IconNotAnimated", so the connection region is
// complete before the animation region starts.
TEST(IconStateMachine, StartsOfflineAndNotAnimating) {
    TranscriptController controller;
    StreamCapture out(std::cout);
    IconStateMachine machine(controller);
    EXPECT_EQ((Lines{"Enter: Active", "Enter: QorNotConnected", "> showOffline", "Enter: IconNotAnimated"}),
              linesOf(out.text()));
}

// Task type 1 makes showTaskToolTip throw in the middle of a transition. The exception must reach
// the caller of process_event and leave a terminated machine that still accepts calls but no
// longer acts on them.
TEST(IconStateMachine, ExceptionInAnActionEndsTheMachineWithoutExitActions) {
    TranscriptController controller;
    controller.failingTaskType = 1;
    IconStateMachine machine(controller);
    {
        // Keeps the lines of "on" out of the later capture, so that its first line is the exit
        // from TaskNotInProgress.
        StreamCapture quiet(std::cout);
        send(machine, "on");
    }
    StreamCapture out(std::cout);
    EXPECT_THROW(send(machine, "task1"), std::runtime_error);
    EXPECT_TRUE(machine.terminated());
    // Sent to the terminated machine on purpose: on a live one, "off" would end in showOffline,
    // which the search below must not find.
    send(machine, "off");
    const Lines lines = linesOf(out.text());
    // This has to be an ASSERT, since begin() + 3 would run past the end of a shorter list.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ((Lines{"Exit: TaskNotInProgress", "Enter: TaskInProgress", "> showTaskToolTip 1"}),
              Lines(lines.begin(), lines.begin() + 3));
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "> showOffline")) << "later events are ignored";
    // Only the first three lines are compared exactly; of what follows, it is enough that the
    // outermost state was left.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Exit: Active"));
}

// Task kinds 0 to 3 serve unchanged as animation types. The attention animation is extra: 4 is
// refused as a task kind, yet it is absent from the values that getAnimationTime must refuse.
TEST(IconAnimation, TypesPeriodsAndTaskKinds) {
    for (int task = 0; task <= 3; ++task) {
        EXPECT_EQ(task, toAnimationType(task));
        EXPECT_EQ(200, getAnimationTime(task).count());
    }
    EXPECT_EQ(500, getAnimationTime(kAttentionAnimation).count());
    for (int bad : {-1, 4, 5}) {
        // Catching by hand, unlike EXPECT_THROW, lets the message be compared. ADD_FAILURE is
        // reached only when nothing was thrown, and it lets the loop go on to the next value.
        try {
            toAnimationType(bad);
            ADD_FAILURE() << bad;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ("toAnimationType: taskType out of range", e.what());
        }
    }
    for (int bad : {-1, 5}) {
        try {
            getAnimationTime(bad);
            ADD_FAILURE() << bad;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ("TrayIconController.getAnimationTime: Error: Unhandled AnimationType", e.what());
        }
    }
    // ActiveTask counts from 1 and task kinds from 0, so 1 becomes 0 and 4 becomes 3, while 0 and
    // 5 lie just outside the range.
    const std::pair<ActiveTask, int> kinds[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}};
    for (const auto& [active, kind] : kinds) {
        EXPECT_EQ(kind, toTaskType(active));
    }
    for (ActiveTask bad : {0, 5, -1}) {
        try {
            toTaskType(bad);
            ADD_FAILURE() << bad;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ("TrayIconController: Invalid ActiveTask type", e.what());
        }
    }
}

} // namespace
} // namespace tray::test
