// The tray's actions: which menu items are allowed, and what each action asks of the agent.
#include "actions/TrayActionControllerImpl.h"
#include "dto/AgentTaskDto.h"
#include "dto/TrayDto.h"
#include "menu/QorTrayMenuFactory.h"
#include "menu/ResourceContextMenu.h"
#include "process/UiProcess.h"
#include "tray_ids.h"
#include "window/MessageOnlyWindow.h"

#include "TrayTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <stdexcept>

namespace tray {
namespace {

using functional::Cmd;
using functional::ExecutableCmd;

// Runs queued commands only when the test says so, like the UI thread's next drain.
struct QueueExecutor final : functional::CmdExecutor {
    using functional::CmdExecutor::execute;
    // Takes ownership by moving from the caller's pointer, which is null afterwards. The using
    // declaration above keeps the base class's other execute() overloads visible, which this
    // override would otherwise hide.
    void execute(std::unique_ptr<ExecutableCmd>& command) override { queue.push_back(std::move(command)); }
    void runAll() {
        while (!queue.empty()) {
            // The command leaves the queue before it runs, because running it may queue more.
            // Those are executed in the same drain, so runAll() returns only when nothing is left.
            auto command = std::move(queue.front());
            queue.pop_front();
            command->execute();
        }
    }
    std::deque<std::unique_ptr<ExecutableCmd>> queue;
};

// The status monitor's subjects, published to by the test.
struct FakeAgent final : AgentPresenceSubject, AgentTaskSubject, UiControlConfig {
    // The three subscribe() overloads differ only in their Data type, which lets one object serve
    // as all three subjects passed to create().
    void subscribe(std::shared_ptr<Cmd<void(const AgentPresenceSubject::Data&)>> s) override { presence.push_back(s); }
    void subscribe(std::shared_ptr<Cmd<void(const AgentTaskSubject::Data&)>> s) override { tasks.push_back(s); }
    void subscribe(std::shared_ptr<Cmd<void(const UiControlConfig::Data&)>> s) override { lock.push_back(s); }
    void refresh() override { ++refreshes; }

    void present(bool isPresent) {
        std::istringstream json(R"({"version": "7.1"})");
        const auto data = isPresent ? AgentPresenceSubject::Data::present(dto::agent::TrayDto::create(json))
                                    : AgentPresenceSubject::Data::absent();
        // Subscribers are called directly, on the test's thread. Tests drain the executor
        // afterwards, before they look at the view.
        for (auto& s : presence) (*s)(data);
    }
    void task(int kind, const std::string& id = "task-1") {
        // The kind is an index into this array and is not range checked, so callers must pass 0 to
        // 4. Zero is handled apart and means that no task is active.
        static const char* const names[] = {"", "BACKUP", "RESTORE", "ROLLUP", "ARCHIVE"};
        AgentTaskSubject::Data data = AgentTaskSubject::Data::inactive();
        if (kind != 0) {
            // task(1) yields {"id": "task-1", "taskType": "BACKUP"}. The id is inserted without
            // escaping, so it must not contain quotes or backslashes.
            std::istringstream json(R"({"id": ")" + id + R"(", "taskType": ")" + names[kind] + R"("})");
            data = AgentTaskSubject::Data::fromTaskDto(dto::agent::AgentTaskDto::create(json));
        }
        for (auto& s : tasks) (*s)(data);
    }
    void passwordLocked(bool locked) {
        for (auto& s : lock) (*s)(UiControlConfig::Data(locked));
    }

    std::vector<std::shared_ptr<Cmd<void(const AgentPresenceSubject::Data&)>>> presence;
    std::vector<std::shared_ptr<Cmd<void(const AgentTaskSubject::Data&)>>> tasks;
    std::vector<std::shared_ptr<Cmd<void(const UiControlConfig::Data&)>>> lock;
    int refreshes = 0;
};

// Stands in for the console process. isRunning() answers false even after started(), so in these
// tests a running console becomes known only through the observer calls.
struct FakeUiProcess final : UiProcess {
    void launchOrFocus() override { ++launches; }
    bool close() override { return false; }
    bool isRunning() override { return false; }
    void addObserver(std::weak_ptr<Observer> observer) override { observers.push_back(observer); }
    void focus() override {}
    void launchConsole() override {}
    bool hasFocus() override { return false; }
    void subscribe(MessageCmd) override {}

    void started() {
        // Observers are held weakly, and one that has been destroyed is skipped. This lets tests
        // raise events after the controller is gone.
        for (auto& o : observers) if (auto live = o.lock()) live->onStarted();
    }
    void exited(int code, std::optional<std::string> output = std::nullopt) {
        for (auto& o : observers) if (auto live = o.lock()) live->onExited({code, output});
    }

    std::vector<std::weak_ptr<Observer>> observers;
    int launches = 0;
};

// Records each request and keeps its two callbacks, so the test decides when an answer arrives and
// which one. In each pair, first is the success callback and second the error callback.
struct FakeSession final : TrayActionController::Session {
    void startTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) override {
        started.push_back(task);
        startAnswers.emplace_back(onSuccess, onError);
    }
    void cancelTask(const std::string& taskId, DoneCmd onSuccess, ErrorCmd onError) override {
        cancelled.push_back(taskId);
        cancelAnswers.emplace_back(onSuccess, onError);
    }
    std::vector<types::AgentTask> started;
    std::vector<std::pair<TaskIdCmd, ErrorCmd>> startAnswers;
    std::vector<std::string> cancelled;
    std::vector<std::pair<DoneCmd, ErrorCmd>> cancelAnswers;
};

struct RecordingView final : TrayActionController::View {
    void update(const TrayActionController::ActionConstraints& c) override {
        ++updates;
        // Four letters in fixed order, upper case for allowed: "ObCE" means that Open, Cancel and
        // Exit are allowed and Backup Now is not. Tests index into this string, for example
        // state[3] for Exit, so the order must stay.
        state = std::string(c.canOpen() ? "O" : "o") + (c.canBackupNow() ? "B" : "b") + (c.canCancel() ? "C" : "c") +
                (c.canExit() ? "E" : "e");
    }
    int updates = 0;
    std::string state;
};

class TrayActions : public ::testing::Test {
protected:
    TrayActions() {
        // The agent is passed three times, once for each subject it implements. The members used
        // here are already built, since their initializers run before the constructor's body.
        controller = TrayActionController::create(executor, agent, agent, agent, process, session, view);
    }
    void run() { executor.runAll(); }

    // Leads the controller into a state of the backup control machine.
    void reach(const std::string& state) {
        // Every state is reached from Idle, which a present agent leads to. A name that matches
        // none of the branches below simply stays there.
        agent.present(true);
        run();
        // WaitingForStatus lies behind WaitingForBackupResponse: the backup must first be
        // requested and then refused.
        if (state == "WaitingForBackupResponse" || state == "WaitingForStatus") {
            controller->backupNow();
            run();
        }
        // The backupNow() call above has stored the callbacks, so back() has an element to return.
        if (state == "WaitingForStatus") {
            (*session->startAnswers.back().second)(std::make_exception_ptr(std::runtime_error("refused")));
            run();
        }
        // From Idle, a reported backup leads to BackingUp, and another kind of task, here a
        // restore, leads to Tasking.
        if (state == "BackingUp") agent.task(1);
        if (state == "Tasking") agent.task(2);
        run();
    }

    QueueExecutor executor;
    FakeAgent agent;
    std::shared_ptr<FakeUiProcess> process = std::make_shared<FakeUiProcess>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    // Declared last and therefore released first, while the executor and the agent it was created
    // with still exist.
    std::shared_ptr<TrayActionController> controller;
};

TEST_F(TrayActions, StartsWithOnlyExitAllowed) {
    // Read without run(): the initial constraints reach the view during creation, not through the
    // queue.
    EXPECT_EQ("obcE", view->state);
    agent.present(false);
    run();
    EXPECT_EQ("obcE", view->state) << "a first absent report changes nothing";
}

// Open (O), Backup Now (B), Cancel Backup (C), Exit (E): upper case enabled, lower case grayed.
TEST_F(TrayActions, MenuItemsFollowPresenceConsolePasswordLockAndMachineState) {
    struct Row {
        bool present;
        const char* machine;
        bool consoleRuns;
        bool locked;
        const char* items;
    };
    // All four combinations of console and lock for each of the six machine states. Open follows
    // presence alone, and Exit depends only on the console not running. Backup Now needs Idle and
    // no lock; Cancel needs BackingUp and no lock. So BackingUp gives "ObCE", a lock turns it into
    // "ObcE", and a running console turns it into "ObCe".
    const std::vector<Row> table{
        {false, "ServiceAbsent", false, false, "obcE"},
        {false, "ServiceAbsent", false, true, "obcE"},
        {false, "ServiceAbsent", true, false, "obce"},
        {false, "ServiceAbsent", true, true, "obce"},
        {true, "Idle", false, false, "OBcE"},
        {true, "Idle", false, true, "ObcE"},
        {true, "Idle", true, false, "OBce"},
        {true, "Idle", true, true, "Obce"},
        {true, "WaitingForBackupResponse", false, false, "ObcE"},
        {true, "WaitingForBackupResponse", false, true, "ObcE"},
        {true, "WaitingForBackupResponse", true, false, "Obce"},
        {true, "WaitingForBackupResponse", true, true, "Obce"},
        {true, "WaitingForStatus", false, false, "ObcE"},
        {true, "WaitingForStatus", false, true, "ObcE"},
        {true, "WaitingForStatus", true, false, "Obce"},
        {true, "WaitingForStatus", true, true, "Obce"},
        {true, "BackingUp", false, false, "ObCE"},
        {true, "BackingUp", false, true, "ObcE"},
        {true, "BackingUp", true, false, "ObCe"},
        {true, "BackingUp", true, true, "Obce"},
        {true, "Tasking", false, false, "ObcE"},
        {true, "Tasking", false, true, "ObcE"},
        {true, "Tasking", true, false, "Obce"},
        {true, "Tasking", true, true, "Obce"},
    };
    // Collected here and printed after the loop, because std::cout is captured while a row runs.
    std::ostringstream printed;
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.machine) + (row.consoleRuns ? " console" : "") + (row.locked ? " locked" : ""));
        // New objects for every row, so that no machine state, lock or console carries over from
        // the row before.
        QueueExecutor rowExecutor;
        FakeAgent rowAgent;
        auto rowProcess = std::make_shared<FakeUiProcess>();
        auto rowSession = std::make_shared<FakeSession>();
        auto rowView = std::make_shared<RecordingView>();
        // Declared before the controller and so destroyed after it, which means the lines the
        // machine writes while being torn down are captured too.
        test::StreamCapture out(std::cout);
        test::StreamCapture err(std::cerr);
        auto rowController =
            TrayActionController::create(rowExecutor, rowAgent, rowAgent, rowAgent, rowProcess, rowSession, rowView);
        if (row.present) {
            rowAgent.present(true);
            rowExecutor.runAll();
            const std::string machine = row.machine;
            if (machine == "WaitingForBackupResponse" || machine == "WaitingForStatus") {
                rowController->backupNow();
            }
            // Drains before the refusal below is delivered, so the machine has handled the request
            // by the time its answer comes.
            rowExecutor.runAll();
            if (machine == "WaitingForStatus") {
                (*rowSession->startAnswers.back().second)(std::make_exception_ptr(std::runtime_error("refused")));
            }
            if (machine == "BackingUp") rowAgent.task(1);
            // Uses a rollup where reach() uses a restore, so two different task types are shown to
            // end in Tasking.
            if (machine == "Tasking") rowAgent.task(3);
            rowExecutor.runAll();
            // Proves from the machine's own log that the row is tested in the state it names, and
            // not in one that happens to allow the same items.
            EXPECT_NE(std::string::npos, out.text().find(std::string("Enter: ") + row.machine + "\n"));
        }
        // Console and lock come last, because the waiting states are entered through backupNow(),
        // which a lock would gray.
        if (row.consoleRuns) rowProcess->started();
        if (row.locked) rowAgent.passwordLocked(true);
        rowExecutor.runAll();
        EXPECT_EQ(row.items, rowView->state);
        printed << (row.present ? "present " : "absent  ") << row.machine << (row.consoleRuns ? " console" : "")
                << (row.locked ? " locked" : "") << ": " << rowView->state << "\n";
        if (row.locked) {
            rowAgent.passwordLocked(false);
            rowExecutor.runAll();
            // Only the Open letter is compared, since lifting the lock may enable others: Idle
            // goes from "ObcE" back to "OBcE".
            EXPECT_EQ(std::string(row.items).substr(0, 1), rowView->state.substr(0, 1));
        }
    }
    std::cout << printed.str();
}

TEST_F(TrayActions, BackupNowStartsABackupAndACancelUsesTheActiveBackupsId) {
    test::StreamCapture out(std::cout);
    reach("Idle");
    controller->backupNow();
    // The session is asked within backupNow() itself, before any drain. The assertion also
    // protects the index used below.
    ASSERT_EQ(1u, session->started.size());
    EXPECT_EQ(types::AgentTask::Backup, session->started[0]);
    // Compares the first three letters only; the fourth is replaced by a fixed "e", so Exit plays
    // no part here.
    EXPECT_EQ("Obce", view->state.substr(0, 3) + "e") << "Backup Now is grayed while the answer is awaited";
    (*session->startAnswers[0].first)("ignored-id");
    run();
    // The success answer alone makes Cancel available, before the agent has reported any task.
    EXPECT_EQ("ObCE", view->state);
    // The id to cancel comes from this report. The one given in the start answer is different, so
    // using it would fail the check below.
    agent.task(1, "backup-77");
    run();
    controller->cancelBackup();
    ASSERT_EQ(1u, session->cancelled.size());
    EXPECT_EQ("backup-77", session->cancelled[0]);
    (*session->cancelAnswers[0].first)();
    run();
    EXPECT_NE(std::string::npos, out.text().find("Backup with ID [backup-77] cancelled successfully\n"));
}

TEST_F(TrayActions, FailedStartIsLoggedAndTheMachineAsksForTheTaskStatus) {
    reach("Idle");
    // Capturing starts after reach(), so the exact comparison sees only what the failed start
    // writes.
    test::StreamCapture err(std::cerr);
    controller->backupNow();
    (*session->startAnswers[0].second)(std::make_exception_ptr(std::runtime_error("HTTP 500")));
    run();
    EXPECT_EQ("Warning: Failed to start backup: HTTP 500\n", err.text());
    // The failed start leaves open whether a backup is running, so the controller requests one
    // refresh. The report of no task that follows is what returns the machine to Idle.
    EXPECT_EQ(1, agent.refreshes);
    agent.task(0);
    run();
    EXPECT_EQ("OBcE", view->state) << "back in Idle";
}

TEST_F(TrayActions, CancelAnsweredAfterThePollSawNoTaskShowsAnEmptyId) {
    reach("BackingUp");
    test::StreamCapture out(std::cout);
    test::StreamCapture err(std::cerr);
    controller->cancelBackup();
    ASSERT_EQ(1u, session->cancelled.size());
    EXPECT_EQ("task-1", session->cancelled[0]);
    // The task disappears between the request and its answer. The request still carried "task-1",
    // but the messages use the id known when the answer is handled, which is empty by then.
    agent.task(0);
    run();
    (*session->cancelAnswers[0].first)();
    (*session->cancelAnswers[0].second)(std::make_exception_ptr(std::runtime_error("gone")));
    // Both callbacks of one request are played, so a single test covers the success text on
    // std::cout and the failure text on std::cerr.
    run();
    EXPECT_NE(std::string::npos, out.text().find("Backup with ID [] cancelled successfully\n"));
    EXPECT_EQ("Failed to cancel backup with ID []: gone\n", err.text());
}

TEST_F(TrayActions, DisallowedActionsDoNothing) {
    reach("Tasking");
    // Called directly, as no menu stands in between: the controller itself has to refuse what its
    // constraints do not allow.
    controller->cancelBackup();
    controller->backupNow();
    EXPECT_TRUE(session->cancelled.empty()) << "no cancel while a restore runs";
    EXPECT_TRUE(session->started.empty());
    agent.present(false);
    run();
    controller->openUi();
    EXPECT_EQ(0, process->launches);
    agent.present(true);
    run();
    controller->openUi();
    // The count is still 1 in total, so the earlier attempt without an agent was not kept and
    // replayed.
    EXPECT_EQ(1, process->launches);
}

TEST_F(TrayActions, ConsoleExitIsReportedWithItsCodeAndErrorOutput) {
    struct Case {
        int code;
        std::optional<std::string> output;
        std::string expected;
    };
    // The code follows the word "error" without a space, so -1 gives "error-1". An empty output
    // string is treated like no output; only text such as "boom" adds the framed block.
    const std::vector<Case> cases{
        {0, std::nullopt, "UI exited successfully\n"},
        {1, std::nullopt, "UI exited with error1\n"},
        {-1, std::string(), "UI exited with error-1\n"},
        {3, std::string("boom"),
         "UI exited with error3\n\n------ UI error output - BEGIN ------\nboom\n------- UI error output - END -------\n\n"},
    };
    for (const auto& c : cases) {
        // Each case needs a new start, so that the exit can be seen to turn the grayed Exit item
        // back on.
        process->started();
        run();
        EXPECT_EQ('e', view->state[3]) << "Exit grayed while the console runs";
        test::StreamCapture err(std::cerr);
        process->exited(c.code, c.output);
        run();
        EXPECT_EQ(c.expected, err.text());
        EXPECT_EQ('E', view->state[3]);
    }
}

TEST_F(TrayActions, ExitQuitsOnlyWhileNoConsoleRuns) {
    // Empties the thread's queue first, so that a message left by an earlier test cannot be
    // mistaken for the quit.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    process->started();
    run();
    controller->exit();
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    process->exited(0);
    run();
    controller->exit();
    // PM_REMOVE also takes the quit message away, which keeps it from ending a message loop in a
    // later test. Its wParam holds the exit code.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(0u, message.wParam);
}

TEST_F(TrayActions, NotificationsForAGoneControllerAreDropped) {
    agent.present(true);
    // Taken while the presence report is still queued. Resetting the controller before run()
    // covers a command already waiting, and the calls after it cover events raised later.
    const int updates = view->updates;
    controller.reset();
    // Capturing begins after the reset, because destroying the controller makes the machine log
    // the states it leaves.
    test::StreamCapture out(std::cout);
    run();
    agent.task(1);
    process->started();
    run();
    EXPECT_EQ(updates, view->updates);
    EXPECT_EQ("", out.text()) << "no machine is left to move";
}

TEST_F(TrayActions, DestroyingTheControllerLeavesItsMachineStates) {
    reach("BackingUp");
    test::StreamCapture out(std::cout);
    controller.reset();
    // States are left from the innermost outwards. The output must be there right after reset(),
    // which also shows that nothing else keeps the controller alive.
    EXPECT_EQ("BackupControlStateMachine: Exit: BackingUp\nBackupControlStateMachine: Exit: ServicePresent\n"
              "BackupControlStateMachine: Exit: Active\n",
              out.text());
}

// The real menu resource as the view, and its commands as WM_COMMAND on the tray's window.
class ContextMenu : public ::testing::Test {
protected:
    UINT itemState(UINT command) {
        // Zero means enabled. GetMenuState returns -1 for an unknown command, which this mask
        // turns into both flags, so a missing item reads as disabled rather than enabled.
        return GetMenuState(menu->popup(), command, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED);
    }
    // Must stay before the menu: the menu is created on this window and has to be destroyed before
    // it.
    MessageOnlyWindow window{HWND_MESSAGE, "TrayContextMenuTest"};
    std::shared_ptr<ResourceContextMenu> menu =
        std::static_pointer_cast<ResourceContextMenu>(QorTrayMenuFactory().create(window));
};

// Appends a letter per call, so both repeated calls and their order show in the string.
struct CountingActions final : TrayActionController {
    void backupNow() override { calls += "B"; }
    void cancelBackup() override { calls += "C"; }
    void openUi() override { calls += "O"; }
    void exit() override { calls += "E"; }
    std::string calls;
};

TEST_F(ContextMenu, ResourceStartsWithOnlyExitEnabledAndUpdatesItemByItem) {
    EXPECT_EQ(static_cast<UINT>(MF_GRAYED), itemState(ID_OPEN));
    EXPECT_EQ(static_cast<UINT>(MF_GRAYED), itemState(ID_BACKUP_NOW));
    EXPECT_EQ(static_cast<UINT>(MF_GRAYED), itemState(ID_CANCEL_BACKUP));
    EXPECT_EQ(0u, itemState(IDM_EXIT));
    wchar_t text[64];
    GetMenuStringW(menu->popup(), 0, text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(L"Open"), text);
    // Positions count from zero and include separators.
    GetMenuStringW(menu->popup(), 4, text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(L"Exit"), text);

    // Chosen so that Open and Backup Now become enabled and Exit becomes grayed, each the opposite
    // of its starting state.
    struct Constraints final : TrayActionController::ActionConstraints {
        bool canBackupNow() const override { return true; }
        bool canCancel() const override { return false; }
        bool canExit() const override { return false; }
        bool canOpen() const override { return true; }
    } constraints;
    menu->update(constraints);
    EXPECT_EQ(0u, itemState(ID_OPEN));
    EXPECT_EQ(0u, itemState(ID_BACKUP_NOW));
    // An update sets both flags, whereas items grayed by the resource carry MF_GRAYED alone, as
    // checked above.
    EXPECT_EQ(static_cast<UINT>(MF_DISABLED | MF_GRAYED), itemState(ID_CANCEL_BACKUP));
    EXPECT_EQ(static_cast<UINT>(MF_DISABLED | MF_GRAYED), itemState(IDM_EXIT));
    EXPECT_FALSE(menu->isOpen());
}

TEST_F(ContextMenu, CommandsBecomeActionsAndOtherCommandsAreNotTaken) {
    auto actions = std::make_shared<CountingActions>();
    menu->setControl(actions);
    // Registered after the menu, this probe takes nothing but marks the window's result. The
    // mark comes back only when some handler took the command; a command that no handler
    // took goes on to the window's default processing, which answers 0.
    constexpr LRESULT kTaken = 0x5A5A;
    const HandlerRegistration probe = window.addHandler(
        WM_COMMAND, WindowMessageHandler::MessageHandler([](WPARAM, LPARAM, LRESULT& result) {
            result = kTaken;
            return false;
        }));
    struct Case {
        WPARAM command;
        const char* action;
    };
    // The low word is the command id. The high word is 0 for a menu and 1 for an accelerator, and
    // must not affect the choice of action. Entries with an empty action must reach no controller
    // method and leave the result at 0.
    const Case cases[] = {
        {ID_BACKUP_NOW, "B"}, {ID_CANCEL_BACKUP, "C"}, {ID_OPEN, "O"}, {IDM_EXIT, "E"},
        {MAKEWPARAM(ID_OPEN, 1), "O"},  // the same command from an accelerator
        {4242, ""}, {MAKEWPARAM(110, 1), ""}, {0, ""}, {IDS_APP_TITLE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        actions->calls.clear();
        // The window belongs to this thread, so SendMessageW runs the handlers directly and
        // nothing needs pumping.
        const LRESULT result = SendMessageW(window.hwnd(), WM_COMMAND, c.command, 0);
        EXPECT_EQ(c.action, actions->calls);
        // The first character of the action is zero for an empty string, so this tests whether an
        // action is expected.
        EXPECT_EQ(*c.action ? kTaken : 0, result) << (*c.action ? "not taken" : "taken from the next handler");
    }
}

TEST_F(ContextMenu, CommandWithoutAControllerIsReported) {
    test::StreamCapture err(std::cerr);
    SendMessageW(window.hwnd(), WM_COMMAND, ID_BACKUP_NOW, 0);
    auto actions = std::make_shared<CountingActions>();
    menu->setControl(actions);
    // Drops the last owner. The menu does not keep its controller alive, so this command ends like
    // the first one, which was sent before any controller was set. Both exceptions are reported
    // and do not leave the window procedure.
    actions.reset();
    SendMessageW(window.hwnd(), WM_COMMAND, ID_OPEN, 0);
    EXPECT_EQ("Unhandled c++ exception: Argument (control) out of range\n"
              "Unhandled c++ exception: Argument (control) out of range\n",
              err.text());
}

} // namespace
} // namespace tray
