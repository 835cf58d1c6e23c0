// The icon controller with both machines, the real icon set (icon files drawn by the test),
// the real tool-tip choice and a recording view, fed through the UI executor as the status
// monitor feeds it.
#include "IconTestFakes.h"
#include "dto/TrayDto.h"
#include "icon/TrayIconFactory.h"
#include "iconcontrol/TrayIconController.h"
#include "tooltip/ToolTipFactory.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

namespace tray::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// The monitor's subjects as the controller sees them: the test publishes.
class FakeSubjects final : public AgentPresenceSubject, public AgentTaskSubject, public AgentTaskFailureSubject {
public:
    void subscribe(std::shared_ptr<functional::Cmd<void(const AgentPresenceSubject::Data&)>> c) override {
        order.push_back("presence");
        presence = std::move(c);
    }
    void subscribe(std::shared_ptr<functional::Cmd<void(const AgentTaskSubject::Data&)>> c) override {
        order.push_back("task");
        task = std::move(c);
    }
    void subscribe(std::shared_ptr<functional::Cmd<void(const AgentTaskFailureSubject::Data&)>> c) override {
        order.push_back("failure");
        failure = std::move(c);
    }
    void refresh() override {}

    std::shared_ptr<functional::Cmd<void(const AgentPresenceSubject::Data&)>> presence;
    std::shared_ptr<functional::Cmd<void(const AgentTaskSubject::Data&)>> task;
    std::shared_ptr<functional::Cmd<void(const AgentTaskFailureSubject::Data&)>> failure;
    Lines order;
};

class RecordingView final : public TrayIconController::View {
public:
    struct Picture {
        HICON icon;
        Clock::time_point when;
    };
    void setToolTip(const TrayIconToolTip& tip) override { tips.push_back(tip.title() + "|" + tip.text()); }
    void setIcon(const TrayIcon& icon) override {
        if (failingPicture && icon.handle() == *failingPicture) {
            failingPicture.reset();
            throw std::runtime_error("this picture cannot be shown");
        }
        pictures.push_back({icon.handle(), Clock::now()});
    }

    std::vector<std::string> tips;
    std::vector<Picture> pictures;
    // A picture whose next showing fails, once.
    std::optional<HICON> failingPicture;
};

class ImagesFolder final : public TrayIconConfig {
public:
    ImagesFolder() {
        for (int n = 1; n <= 6; ++n) {
            writeIconFile(folder.path() / ("Runner" + std::to_string(n) + ".ico"), static_cast<std::uint8_t>(n), 0, 0);
        }
    }
    Poco::Path brandImagePath(const std::string& fileName) const override {
        return Poco::Path((folder.path() / fileName).string());
    }
    TempFolder folder;
};

// Answers one kind of tip (the task tip unless told) with an error, as a controller
// operation may fail: once while armed (failNext), or every time (failAlways).
class FailingToolTips final : public ToolTipFactory {
public:
    explicit FailingToolTips(std::shared_ptr<ToolTipFactory> real,
                             int failingKey = taskToolTip(types::AgentTask::Backup).showKey, bool armed = true)
        : real_(std::move(real)), failingKey_(failingKey), failNext(armed) {}
    std::shared_ptr<const TrayIconToolTip> makeToolTip(const ToolTipRequest& request) override {
        if (request.showKey == failingKey_ && (failNext || failAlways)) {
            failNext = false;
            throw std::runtime_error("no tool tip for this task");
        }
        return real_->makeToolTip(request);
    }

private:
    std::shared_ptr<ToolTipFactory> real_;
    int failingKey_;

public:
    bool failNext;
    bool failAlways = false;
};

std::shared_ptr<const dto::agent::TrayDto> trayDto(const std::string& json) {
    std::istringstream in(json);
    return dto::agent::TrayDto::create(in);
}

class IconController : public ::testing::Test {
protected:
    IconController() {
        StreamCapture quiet(std::cout);
        icons = std::make_shared<TrayIconFactory>(std::make_shared<ImagesFolder>());
        names[icons->onlineIcon().handle()] = "online";
        names[icons->offlineIcon().handle()] = "offline";
        const char* task[] = {"Runner3", "Runner4", "Runner5", "Runner6", "Runner5", "Runner4", "Runner3"};
        const auto taskFrames = icons->animationFrames(0);
        for (std::size_t i = 0; i < taskFrames.size(); ++i) {
            names[taskFrames[i].get().handle()] = task[i];
        }
        names[icons->animationFrames(4)[0].get().handle()] = "blink Runner2";
        names[icons->animationFrames(4)[1].get().handle()] = "blink Runner1";
    }

    void create(std::shared_ptr<ToolTipFactory> tips = nullptr) {
        if (!tips) {
            tips = std::make_shared<ToolTipFactoryImpl>(std::make_shared<FakeBrand>("Brand"));
        }
        controller = TrayIconController::create(executor, window, subjects, subjects, subjects, console, icons,
                                                tips, view);
    }

    // One answer of the agent, published as the monitor publishes it, run on the UI thread.
    void poll(const std::string& json) {
        const auto dto = trayDto(json);
        (*subjects.presence)(AgentPresenceSubject::Data::present(dto));
        (*subjects.task)(AgentTaskSubject::Data::fromTrayDto(dto));
        (*subjects.failure)(AgentTaskFailureSubject::Data(dto));
        pumpPending();
    }
    void pollFailed() {
        (*subjects.presence)(AgentPresenceSubject::Data::absent());
        pumpPending();
    }

    std::string picture(std::size_t index) const {
        const auto found = names.find(view->pictures.at(index).icon);
        return found == names.end() ? "?" : found->second;
    }
    std::string lastPicture() const { return view->pictures.empty() ? "" : picture(view->pictures.size() - 1); }
    Lines picturesFrom(std::size_t from) const {
        Lines result;
        for (std::size_t i = from; i < view->pictures.size(); ++i) {
            result.push_back(picture(i));
        }
        return result;
    }
    // The median time between the pictures from `from` on.
    long medianPeriod(std::size_t from) const {
        std::vector<long> periods;
        for (std::size_t i = from + 1; i < view->pictures.size(); ++i) {
            periods.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    view->pictures[i].when - view->pictures[i - 1].when)
                                                    .count()));
        }
        if (periods.empty()) {
            return -1;
        }
        std::sort(periods.begin(), periods.end());
        return periods[periods.size() / 2];
    }
    std::string lastTip() const { return view->tips.empty() ? "" : view->tips.back(); }

    MessageOnlyWindow window{HWND_MESSAGE, "TrayIconControllerTest"};
    WindowCmdExecutor executor{window};
    FakeSubjects subjects;
    std::shared_ptr<FakeUiProcess> console = std::make_shared<FakeUiProcess>();
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<TrayIconFactory> icons;
    std::map<HICON, std::string> names;
    std::shared_ptr<TrayIconController> controller;
};

const std::string kIdle = R"({"version": "7.1"})";
const std::string kBackup = R"({"version": "7.1", "activeTask": {"id": "t-1", "taskType": "BACKUP"}})";
const std::string kArchive = R"({"version": "7.1", "activeTask": {"id": "t-2", "taskType": "ARCHIVE"}})";
const std::string kFailed = R"({"version": "7.1", "failedTasks": [{"id": "f-1", "taskType": "BACKUP"}]})";
const std::string kBackupAndFailed = R"({"version": "7.1", "activeTask": {"id": "t-1", "taskType": "BACKUP"},
    "failedTasks": [{"id": "f-1", "taskType": "BACKUP"}]})";

TEST_F(IconController, StartsOfflineSubscribesInOrderAndObservesTheConsole) {
    StreamCapture out(std::cout);
    create();
    EXPECT_EQ((Lines{"Enter: Active", "Enter: QorNotConnected", "Enter: IconNotAnimated",
                     "BackupFailureStateMachine: Enter: BackupFailureAbsent"}),
              linesOf(out.text()));
    EXPECT_EQ((Lines{"offline"}), picturesFrom(0));
    EXPECT_EQ("Brand|Service offline", lastTip());
    EXPECT_EQ((Lines{"presence", "task", "failure"}), subjects.order);
    ASSERT_EQ(1u, console->observers.size());
    EXPECT_FALSE(console->observers[0].expired());
}

TEST_F(IconController, FirstAnswerWithTheAgentIdleShowsOnline) {
    create();
    StreamCapture out(std::cout);
    poll(kIdle);
    EXPECT_EQ((Lines{"Exit: QorNotConnected", "Enter: QorConnected", "Enter: TaskNotInProgress"}), linesOf(out.text()));
    EXPECT_EQ("online", lastPicture());
    EXPECT_EQ("Brand|Service online", lastTip());
    poll(kIdle);
    EXPECT_EQ(3u, linesOf(out.text()).size()) << "the same answer again changes nothing";
}

TEST_F(IconController, BackupAnimatesSevenFramesEvery200Milliseconds) {
    create();
    poll(kIdle);
    StreamCapture out(std::cout);
    const std::size_t from = view->pictures.size();
    poll(kBackup);
    EXPECT_EQ((Lines{"Exit: TaskNotInProgress", "Enter: TaskInProgress", "Exit: IconNotAnimated",
                     "Enter: IconAnimated"}),
              linesOf(out.text()));
    EXPECT_EQ("Brand|Backup in progress", lastTip());
    pumpUntil([&] { return view->pictures.size() >= from + 9; }, 4s);
    const Lines frames = picturesFrom(from);
    ASSERT_GE(frames.size(), 9u);
    EXPECT_EQ((Lines{"Runner3", "Runner4", "Runner5", "Runner6", "Runner5", "Runner4", "Runner3", "Runner3", "Runner4"}),
              Lines(frames.begin(), frames.begin() + 9));
    const long period = medianPeriod(from);
    RecordProperty("task_frame_period_ms", std::to_string(period));
    std::cerr << "task frame period " << period << " ms" << std::endl;
    EXPECT_GE(period, 170);
    EXPECT_LE(period, 300);
}

TEST_F(IconController, TaskOfAnotherKindRestartsTheAnimationWithItsTip) {
    create();
    poll(kIdle);
    poll(kBackup);
    pumpFor(500ms);
    StreamCapture out(std::cout);
    const std::size_t from = view->pictures.size();
    poll(kArchive);
    EXPECT_EQ("", out.text()) << "no state changes";
    EXPECT_EQ("Brand|Archive in progress", lastTip());
    ASSERT_GT(view->pictures.size(), from);
    EXPECT_EQ("Runner3", picture(from)) << "from the first frame";
}

TEST_F(IconController, AgentGoneDuringATaskShowsOfflineAndStopsTheAnimation) {
    create();
    poll(kIdle);
    poll(kBackup);
    pumpFor(300ms);
    StreamCapture out(std::cout);
    pollFailed();
    EXPECT_EQ((Lines{"Exit: TaskInProgress", "Exit: QorConnected", "Enter: QorNotConnected", "Exit: IconAnimated",
                     "Enter: IconNotAnimated"}),
              linesOf(out.text()));
    EXPECT_EQ("offline", lastPicture());
    EXPECT_EQ("Brand|Service offline", lastTip());
    const std::size_t count = view->pictures.size();
    pumpFor(600ms);
    EXPECT_EQ(count, view->pictures.size()) << "the offline picture stays";
}

TEST_F(IconController, UnattendedFailureBlinksEvery500MillisecondsUntilTheConsoleHasTheFocus) {
    create();
    poll(kIdle);
    StreamCapture out(std::cout);
    const std::size_t from = view->pictures.size();
    poll(kFailed);
    EXPECT_EQ("Brand|Last backup failed", lastTip());
    pumpUntil([&] { return view->pictures.size() >= from + 4; }, 4s);
    const Lines frames = picturesFrom(from);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ((Lines{"blink Runner2", "blink Runner1", "blink Runner2", "blink Runner1"}),
              Lines(frames.begin(), frames.begin() + 4));
    const long period = medianPeriod(from);
    RecordProperty("attention_frame_period_ms", std::to_string(period));
    std::cerr << "attention frame period " << period << " ms" << std::endl;
    EXPECT_GE(period, 450);
    EXPECT_LE(period, 650);
    EXPECT_NE(std::string::npos, out.text().find("Enter: BackupFailureNeedsAttention"));

    // The console comes to the front.
    console->observers[0].lock()->onFocused();
    EXPECT_EQ("online", lastPicture());
    EXPECT_EQ("Brand|Last backup failed", lastTip()) << "the failure tip stays over the online one";
    const std::size_t count = view->pictures.size();
    pumpFor(700ms);
    EXPECT_EQ(count, view->pictures.size()) << "the blink has stopped";
    poll(kIdle);
    EXPECT_EQ("Brand|Service online", lastTip());
}

TEST_F(IconController, FailureSeenWhileTheConsoleHasTheFocusDoesNotBlink) {
    create();
    poll(kIdle);
    console->focused = true;
    const std::size_t from = view->pictures.size();
    poll(kFailed);
    pumpFor(700ms);
    EXPECT_EQ(from, view->pictures.size());
    EXPECT_EQ("Brand|Last backup failed", lastTip());
}

TEST_F(IconController, FailureDuringATaskChangesNothingAndTheTaskTipWins) {
    create();
    poll(kIdle);
    poll(kBackup);
    StreamCapture out(std::cout);
    poll(kBackupAndFailed);
    EXPECT_EQ(std::string::npos, out.text().find("Enter: BackupFailureNeedsAttention"));
    EXPECT_EQ("Brand|Backup in progress", lastTip());
    pumpFor(500ms);
    EXPECT_EQ("Runner", lastPicture().substr(0, 6));
}

TEST_F(IconController, StartingConsoleCountsAsFocus) {
    create();
    poll(kIdle);
    poll(kFailed);
    EXPECT_EQ("blink Runner2", lastPicture());
    StreamCapture out(std::cout);
    console->observers[0].lock()->onStarted();
    EXPECT_EQ("online", lastPicture());
    EXPECT_NE(std::string::npos, out.text().find("BackupFailureStateMachine: Enter: BackupFailureIsAttended"));
    console->observers[0].lock()->onExited({});
}

TEST_F(IconController, MissingOfflinePictureStopsTheStart) {
    auto images = std::make_shared<ImagesFolder>();
    std::filesystem::remove(images->folder.path() / "Runner2.ico");
    StreamCapture quiet(std::cout);
    StreamCapture errors;
    icons = std::make_shared<TrayIconFactory>(images, GetModuleHandleW(L"ntdll.dll"));
    try {
        create();
        FAIL() << "started without the offline picture";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Error: Could not create tray icon IDI_VANTREL_OFF", e.what());
    }
}

// An exception inside a machine ends it. The machine that ended starts afresh at once and
// is told the last poll, so that the icon neither freezes nor contradicts that poll; the
// other machine keeps its state.
TEST_F(IconController, TheMachineAnExceptionEndedStartsAfreshWithTheLastPollsPicture) {
    create(std::make_shared<FailingToolTips>(
        std::make_shared<ToolTipFactoryImpl>(std::make_shared<FakeBrand>("Brand"))));
    poll(kIdle);
    StreamCapture out(std::cout);
    StreamCapture errors;
    const std::size_t from = view->pictures.size();
    poll(kBackup);
    EXPECT_NE(std::string::npos, errors.text().find("no tool tip for this task")) << errors.text();
    const Lines lines = linesOf(out.text());
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Enter: Active")) << out.text();
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "BackupFailureStateMachine: Enter: BackupFailureAbsent"))
        << "the failure machine was not ended: " << out.text();
    EXPECT_EQ("Brand|Backup in progress", lastTip()) << "the running backup the poll reported";
    pumpUntil([&] { return view->pictures.size() >= from + 5; }, 3s);
    ASSERT_GE(view->pictures.size(), from + 5) << "not animating";
    EXPECT_EQ("Runner", lastPicture().substr(0, 6));

    poll(kIdle);
    EXPECT_EQ("online", lastPicture());
    EXPECT_EQ("Brand|Service online", lastTip());
}

// A failure the user attended stays attended through an exception of the icon machine: the
// next poll with the same failure does not blink, and the picture after the exception is
// that of the last poll (online or the task), never the offline picture of a fresh start.
TEST_F(IconController, AnAttendedFailureNeverBlinksAgainAfterAnExceptionAndThePictureKeepsThePollsPresence) {
    struct Case {
        const char* what;
        int failingTip;  // the key of the tip that fails once
        bool attendWhileBlinking;  // attended by focus while blinking, or seen with the focus
        std::string failingPoll;  // empty: the failure comes while the console gets the focus
        std::string pictureAfter;  // the first letters of the picture's name
        std::string tipAfter;
    };
    const std::vector<Case> cases{
        {"the online tip fails when the focus ends the blink", onlineToolTip().showKey, true, "", "online", "Brand|Last backup failed"},
        {"the task tip fails when a backup starts", taskToolTip(types::AgentTask::Backup).showKey, false, kBackupAndFailed, "Runner", "Brand|Backup in progress"},
        {"the online tip fails when the backup ends", onlineToolTip().showKey, false, kFailed, "online", "Brand|Last backup failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tips = std::make_shared<FailingToolTips>(
            std::make_shared<ToolTipFactoryImpl>(std::make_shared<FakeBrand>("Brand")), c.failingTip, false);
        view = std::make_shared<RecordingView>();
        console = std::make_shared<FakeUiProcess>();
        controller.reset();
        create(tips);
        poll(kIdle);
        if (c.failingPoll == kFailed) {
            poll(kBackup);
        }
        console->focused = !c.attendWhileBlinking;
        poll(c.failingPoll == kFailed ? kBackupAndFailed : kFailed);
        if (c.attendWhileBlinking) {
            ASSERT_EQ("blink Runner2", lastPicture());
        }
        console->focused = false;

        StreamCapture out(std::cout);
        StreamCapture errors;
        tips->failNext = true;
        if (c.attendWhileBlinking) {
            // The icon machine's error inside the failure machine's step is reported where it
            // is caught, and the step goes on.
            EXPECT_NO_THROW(console->observers[0].lock()->onFocused());
        } else {
            poll(c.failingPoll);
        }
        EXPECT_NE(std::string::npos, errors.text().find("no tool tip for this task")) << errors.text();
        EXPECT_FALSE(tips->failNext) << "the tip did not fail";
        EXPECT_EQ(c.pictureAfter, lastPicture().substr(0, c.pictureAfter.size())) << out.text();
        EXPECT_EQ(c.tipAfter, lastTip());

        // The next polls report the same failure, the console without the focus.
        const std::size_t from = view->pictures.size();
        poll(kFailed);
        poll(kFailed);
        pumpFor(700ms);
        EXPECT_EQ(std::string::npos, out.text().find("Enter: BackupFailureNeedsAttention")) << out.text();
        EXPECT_EQ("online", lastPicture());
        EXPECT_EQ("Brand|Last backup failed", lastTip());
        for (const std::string& picture : picturesFrom(from)) {
            EXPECT_EQ(std::string::npos, picture.find("blink")) << "blinks again";
        }
    }
}

// The failure machine ended by an exception starts afresh alone: the picture is left as it
// was, and the failure, never attended, is evaluated again with the next poll.
TEST_F(IconController, AFailureMachineAnExceptionEndedStartsAfreshAloneAndTheIconKeepsItsPicture) {
    auto tips = std::make_shared<FailingToolTips>(
        std::make_shared<ToolTipFactoryImpl>(std::make_shared<FakeBrand>("Brand")), backupFailedToolTip().showKey, true);
    create(tips);
    poll(kIdle);
    StreamCapture out(std::cout);
    StreamCapture errors;
    poll(kFailed);
    EXPECT_NE(std::string::npos, errors.text().find("no tool tip for this task")) << errors.text();
    const Lines lines = linesOf(out.text());
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "Enter: Active")) << out.text();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "BackupFailureStateMachine: Enter: BackupFailureAbsent"))
        << out.text();
    EXPECT_EQ("online", lastPicture());
    EXPECT_EQ("Brand|Service online", lastTip());

    poll(kFailed);
    EXPECT_EQ("Brand|Last backup failed", lastTip());
    EXPECT_EQ("blink Runner2", lastPicture()) << "the failure, never attended, asks for attention";
}

// Each machine restarts on its own guard: an icon machine whose restart fails every time
// (its task tip cannot be made while the backup runs) never keeps the failure machine from
// hearing of a failed backup, and it starts again once the task is over.
TEST_F(IconController, AnIconMachineThatFailsEveryRestartNeverStarvesTheFailureMachine) {
    auto tips = std::make_shared<FailingToolTips>(
        std::make_shared<ToolTipFactoryImpl>(std::make_shared<FakeBrand>("Brand")),
        taskToolTip(types::AgentTask::Backup).showKey, false);
    tips->failAlways = true;
    create(tips);
    poll(kIdle);
    StreamCapture out(std::cout);
    StreamCapture errors;
    poll(kBackupAndFailed);
    poll(kBackupAndFailed);
    EXPECT_NE(std::string::npos, errors.text().find("no tool tip for this task")) << errors.text();
    const Lines lines = linesOf(out.text());
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "BackupFailureStateMachine: Enter: BackupFailureIsUnattended"))
        << "the failure machine never heard of the failed backup: " << out.text();
    EXPECT_EQ("Brand|Last backup failed", lastTip());

    // The backup ends: the icon machine starts again and asks for attention.
    poll(kFailed);
    EXPECT_EQ("blink Runner2", lastPicture()) << out.text();
    EXPECT_EQ("Brand|Last backup failed", lastTip());
}

// An icon machine that an error ends inside a step of the failure machine starts afresh as
// soon as that delivery is over, not with the next one: polls may be seconds apart, and with
// nothing more delivered after the step, the picture already follows the failure machine.
TEST_F(IconController, AnIconMachineEndedInsideAFailureMachineStepStartsAfreshBeforeTheNextDelivery) {
    struct Case {
        const char* what;
        bool focusEndsTheBlink; // else the failure comes while the console is not in front
        const char* error;
        bool blinks; // in the second after the step
    };
    const Case cases[] = {
        {"the online tip fails when the focus ends the blink", true, "no tool tip for this task", false},
        {"the first blink frame fails when the failure comes", false, "this picture cannot be shown", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tips = std::make_shared<FailingToolTips>(
            std::make_shared<ToolTipFactoryImpl>(std::make_shared<FakeBrand>("Brand")), onlineToolTip().showKey, false);
        view = std::make_shared<RecordingView>();
        console = std::make_shared<FakeUiProcess>();
        controller.reset();
        create(tips);
        poll(kIdle);
        StreamCapture out(std::cout);
        StreamCapture errors;
        if (c.focusEndsTheBlink) {
            poll(kFailed);
            ASSERT_EQ("blink Runner2", lastPicture());
            tips->failNext = true;
            console->observers[0].lock()->onFocused();
        } else {
            view->failingPicture = icons->animationFrames(4)[0].get().handle();
            poll(kFailed);
        }
        EXPECT_NE(std::string::npos, errors.text().find(c.error)) << errors.text();
        EXPECT_EQ("Brand|Last backup failed", lastTip());

        // Only messages are pumped from here on: nothing more is delivered.
        const std::size_t from = view->pictures.size();
        const auto blinkFrames = [&] {
            const Lines after = picturesFrom(from);
            return std::count_if(after.begin(), after.end(),
                                 [](const std::string& picture) { return picture.rfind("blink", 0) == 0; });
        };
        if (c.blinks) {
            EXPECT_TRUE(pumpUntil([&] { return blinkFrames() >= 1; }, 4s)) << "no blink after the step";
        } else {
            pumpFor(1100ms);
            EXPECT_EQ(0, blinkFrames()) << "the blink went on after the focus";
            EXPECT_EQ("online", lastPicture());
        }
    }
}

TEST_F(IconController, EndWhileBlinkingLeavesBothMachinesInOrderWithTheViewStillThere) {
    create();
    poll(kIdle);
    poll(kFailed);
    StreamCapture out(std::cout);
    controller.reset();
    // The failure machine first: its exit action still reaches the icon machine, which
    // stops the blink and shows the online picture; then the icon machine ends.
    EXPECT_EQ((Lines{"Exit: BackupFailureNeedsAttention", "Enter: TaskNotInProgress", "Exit: IconAnimated",
                     "Enter: IconNotAnimated", "BackupFailureStateMachine: Exit: BackupFailureIsUnattended",
                     "BackupFailureStateMachine: Exit: BackupFailurePresent", "Exit: IconNotAnimated",
                     "Exit: TaskNotInProgress", "Exit: QorConnected", "Exit: Active"}),
              linesOf(out.text()));
    EXPECT_EQ("online", lastPicture());
    const std::size_t count = view->pictures.size();
    pumpFor(700ms);
    EXPECT_EQ(count, view->pictures.size()) << "no frame after the end";
}

} // namespace
} // namespace tray::test
