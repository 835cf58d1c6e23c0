// The backup failure machine against a controller that writes its calls into the same
// transcript as the machine's lines, with a console focus the test sets.
#include "IconTestFakes.h"
#include "backupfailure/BackupFailureStateMachine.h"
#include "window/MessageOnlyWindow.h"

#include <gtest/gtest.h>

namespace tray::test {
namespace {

using namespace std::chrono_literals;
using Ev = BackupFailureStateMachineDetail::Context::Ev;
using Lines = std::vector<std::string>;

// Prints its calls to the stream the machine logs to, so one captured text shows the order of
// calls and state changes together. The leading > tells them apart.
class TranscriptController final : public BackupFailureStateMachineController {
public:
    void notifyUnattendedBackupFailure() override { std::cout << "> notifyUnattendedBackupFailure" << std::endl; }
    void notifyNoUnattendedBackupFailure() override { std::cout << "> notifyNoUnattendedBackupFailure" << std::endl; }
    void showBackupFailedToolTip() override { std::cout << "> showBackupFailedToolTip" << std::endl; }
    void hideBackupFailedToolTip() override { std::cout << "> hideBackupFailedToolTip" << std::endl; }
};

class FailureMachine : public ::testing::Test {
protected:
    FailureMachine() {
        // Swallows the lines of the initial state, so that a test sees only what its own steps
        // cause.
        StreamCapture quiet(std::cout);
        machine = std::make_unique<BackupFailureStateMachine>(window, controller, focus);
    }

    // Steps: "present <id>" (a failure report), "absent", "focus" (UiReceivedFocus),
    // "hasFocus" / "noFocus" (what the console's focus answers from now on), "end".
    void run(const Lines& steps) {
        for (const auto& step : steps) {
            if (step.rfind("present ", 0) == 0) {
                // Skips the 8 characters of the word present and its blank, so "present a" reports
                // the failure id a.
                machine->process_event(Ev::BackupFailurePresent(step.substr(8)));
            } else if (step == "absent") {
                machine->process_event(Ev::BackupFailureAbsent());
            } else if (step == "focus") {
                machine->process_event(Ev::UiReceivedFocus());
            } else if (step == "hasFocus" || step == "noFocus") {
                // Changes only what the fake answers from now on; this step gives the machine no
                // event.
                focus->focused = step == "hasFocus";
            } else if (step == "end") {
                // Destroys the machine to show its exit lines. No event step may follow, since the
                // pointer is null afterwards.
                machine.reset();
            } else {
                // FAIL returns from run only; the calling test goes on with what the earlier steps
                // produced.
                FAIL() << "unknown step " << step;
            }
        }
    }

    MessageOnlyWindow window{HWND_MESSAGE, "BackupFailureStateMachineTest"};
    TranscriptController controller;
    std::shared_ptr<FakeUiProcess> focus = std::make_shared<FakeUiProcess>();
    // Declared last, so it is destroyed before the window and the controller it was built with.
    std::unique_ptr<BackupFailureStateMachine> machine;
};

// Starts the lines about entering and leaving states. Lines about a condition start with the
// state's own name instead, as in EvaluatingUiFocus: uiHasFocus.
const std::string P = "BackupFailureStateMachine: ";

// One scenario: before runs with its output thrown away, steps runs captured, and transcript is
// what steps must print. The name becomes part of the test's name, so it has to be unique and free
// of blanks.
struct FailureCase {
    const char* name;
    Lines before;
    Lines steps;
    Lines transcript;
};

class FailureTransition : public FailureMachine, public ::testing::WithParamInterface<FailureCase> {};

// The whole transcript is compared, so an extra, missing or misplaced line fails the case.
TEST_P(FailureTransition, WritesTheLinesAndCallsTheController) {
    const FailureCase& c = GetParam();
    {
        StreamCapture quiet(std::cout);
        run(c.before);
    }
    StreamCapture out(std::cout);
    run(c.steps);
    EXPECT_EQ(c.transcript, linesOf(out.text()));
}

// For steps the machine must drop without any line or controller call.
const Lines kNothing;

// The machine remembers which failure was attended. A repeated id is silent, while a new id in
// BackupFailureIsAttended has the focus evaluated again without leaving BackupFailurePresent, so
// the tooltip is not shown a second time. After present a, present b and focus, it is b that
// counts as attended, and a later b prints nothing. Leaving BackupFailureIsUnattended withdraws
// the notification before the exit line, whether the cause is focus, absence or destruction.
// Destruction does not enter BackupFailureAbsent, so it does not hide the tooltip.
INSTANTIATE_TEST_SUITE_P(
    BackupFailureStateMachine, FailureTransition,
    ::testing::Values(
        FailureCase{"FailureSeenWithTheConsoleFocused",
                    {"hasFocus"},
                    {"present a"},
                    {P + "Exit: BackupFailureAbsent", P + "Enter: BackupFailurePresent", "> showBackupFailedToolTip",
                     P + "Enter: EvaluatingUiFocus", "EvaluatingUiFocus: uiHasFocus", P + "Exit: EvaluatingUiFocus",
                     P + "Enter: BackupFailureIsAttended"}},
        FailureCase{"FailureSeenWithoutFocus",
                    {},
                    {"present a"},
                    {P + "Exit: BackupFailureAbsent", P + "Enter: BackupFailurePresent", "> showBackupFailedToolTip",
                     P + "Enter: EvaluatingUiFocus", "EvaluatingUiFocus: [!]uiHasFocus",
                     P + "Exit: EvaluatingUiFocus", P + "Enter: BackupFailureIsUnattended",
                     "> notifyUnattendedBackupFailure"}},
        FailureCase{"ConsoleGetsTheFocus",
                    {"present a"},
                    {"focus"},
                    {"> notifyNoUnattendedBackupFailure", P + "Exit: BackupFailureIsUnattended",
                     P + "Enter: BackupFailureIsAttended"}},
        FailureCase{"SameFailureEveryPollWhileAttended", {"hasFocus", "present a"}, {"present a", "present a"}, kNothing},
        FailureCase{"SameFailureEveryPollWhileUnattended", {"present a"}, {"present a", "present a"}, kNothing},
        FailureCase{"NewFailureWhileAttendedIsEvaluatedAgain",
                    {"hasFocus", "present a", "noFocus"},
                    {"present b"},
                    {"BackupFailureIsAttended: [!isAttendedFailure]", P + "Exit: BackupFailureIsAttended",
                     P + "Enter: EvaluatingUiFocus", "EvaluatingUiFocus: [!]uiHasFocus",
                     P + "Exit: EvaluatingUiFocus", P + "Enter: BackupFailureIsUnattended",
                     "> notifyUnattendedBackupFailure"}},
        // Attended again with the new failure, which later polls then repeat silently.
        FailureCase{"NewFailureSeenWithFocusIsAttendedOnce",
                    {"hasFocus", "present a"},
                    {"present b", "present b", "present b"},
                    {"BackupFailureIsAttended: [!isAttendedFailure]", P + "Exit: BackupFailureIsAttended",
                     P + "Enter: EvaluatingUiFocus", "EvaluatingUiFocus: uiHasFocus", P + "Exit: EvaluatingUiFocus",
                     P + "Enter: BackupFailureIsAttended"}},
        FailureCase{"NewFailureAttendedLaterIsTheOneAttended",
                    {"hasFocus", "present a", "noFocus", "present b", "focus"},
                    {"present b", "present b"},
                    kNothing},
        FailureCase{"NewFailureWhileUnattendedIsTheOneAttendedOnFocus",
                    {"present a", "present b", "focus"},
                    {"present b"},
                    kNothing},
        FailureCase{"FailureGoneWhileUnattended",
                    {"present a"},
                    {"absent"},
                    {"> notifyNoUnattendedBackupFailure", P + "Exit: BackupFailureIsUnattended",
                     P + "Exit: BackupFailurePresent", P + "Enter: BackupFailureAbsent", "> hideBackupFailedToolTip"}},
        FailureCase{"FailureGoneWhileAttended",
                    {"hasFocus", "present a"},
                    {"absent"},
                    {P + "Exit: BackupFailureIsAttended", P + "Exit: BackupFailurePresent",
                     P + "Enter: BackupFailureAbsent", "> hideBackupFailedToolTip"}},
        FailureCase{"NoFailureAgainIsDropped", {}, {"absent"}, kNothing},
        FailureCase{"FocusWithoutFailureIsDropped", {"hasFocus"}, {"focus"}, kNothing},
        FailureCase{"FocusWhileAttendedIsDropped", {"hasFocus", "present a"}, {"focus"}, kNothing},
        FailureCase{"EndWhileUnattended",
                    {"present a"},
                    {"end"},
                    {"> notifyNoUnattendedBackupFailure", P + "Exit: BackupFailureIsUnattended",
                     P + "Exit: BackupFailurePresent"}},
        FailureCase{"EndWhileAbsent", {}, {"end"}, {P + "Exit: BackupFailureAbsent"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(BackupFailureStateMachine, StartsAbsentAndHidesTheFailureTip) {
    MessageOnlyWindow window(HWND_MESSAGE, "BackupFailureStateMachineTest");
    TranscriptController controller;
    // Starts before the machine is built, since the constructor already enters the first state.
    StreamCapture out(std::cout);
    BackupFailureStateMachine machine(window, controller, std::make_shared<FakeUiProcess>());
    EXPECT_EQ((Lines{P + "Enter: BackupFailureAbsent", "> hideBackupFailedToolTip"}), linesOf(out.text()));
}

// The focus check runs every second outside event processing: what it finds waits for the
// next event the machine is given and follows right after it.
TEST_F(FailureMachine, FocusFoundByTheTimerActsAfterTheNextEvent) {
    {
        StreamCapture quiet(std::cout);
        // The fake starts without focus, so the failure ends up unattended and the periodic focus
        // check is running.
        run({"present a"});
    }
    StreamCapture out(std::cout);
    // Time for one tick, which finds no focus and so leaves nothing waiting.
    pumpFor(1300ms);
    focus->focused = true;
    // Reaches about 3600 ms in all, so the ticks at about 2000 and 3000 ms fall into this stretch.
    pumpFor(2300ms);  // two ticks find the focus: two events wait
    EXPECT_EQ("", out.text()) << "nothing happens before the next event";
    // The repeated failure itself prints nothing; the first waiting event then leads to
    // BackupFailureIsAttended and the second is dropped there, so just three lines appear.
    run({"present a"});
    EXPECT_EQ((Lines{"> notifyNoUnattendedBackupFailure", P + "Exit: BackupFailureIsUnattended",
                     P + "Enter: BackupFailureIsAttended"}),
              linesOf(out.text()));
    run({"present a"});
    // Long enough for one more tick of a one-second timer before the next event is given.
    pumpFor(1300ms);
    run({"present a"});
    EXPECT_EQ(3u, linesOf(out.text()).size()) << "the timer ended with its state: " << out.text();
}

} // namespace
} // namespace tray::test
