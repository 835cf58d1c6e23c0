/*
 * Checks which reaction a tray command line sets off, from its parsed arguments down to the
 * launchers. An Evaluator picks one handler operation or none, QorTrayCommandLineHandler turns
 * that into launcher calls or a quit message, and QorTrayCommandLineEvaluator ties both to a
 * message receiver and an executor. The fakes append names to a Calls list, so the tests compare
 * whole lists, order included. A quit lands in the thread's message queue, which outlives a single
 * test, so tests that cause one also take it out again. The last test replaces the fake monitor
 * and executor with real ones on a window.
 */
#include "FakeExecutor.h"
#include "TrayTestSupport.h"

#include "args/Win32ArgsExtractor.h"
#include "cmdline/Evaluator.h"
#include "cmdline/QorTrayCommandLineEvaluator.h"
#include "cmdline/QorTrayCommandLineHandler.h"
#include "config/InstallationGuid.h"
#include "config/Utf8.h"
#include "instance/InterTrayPayload.h"
#include "instance/TrayMessageServiceImpl.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tray {
namespace {

using test::StreamCapture;
using Calls = std::vector<std::string>;

// Stands in for the tray's handler and notes which operation was chosen without doing anything, so
// the tests see the evaluator's decision apart from its effects.
struct RecordingHandler final : EvaluationHandler {
    void onNoOption() override { calls.push_back("onNoOption"); }
    void onBackupSilent() override { calls.push_back("onBackupSilent"); }
    void onMin() override { calls.push_back("onMin"); }
    void onMinNoSplash() override { calls.push_back("onMinNoSplash"); }
    void onClose() override { calls.push_back("onClose"); }
    void onUpgrade() override { calls.push_back("onUpgrade"); }
    Calls calls;
};

// The argument list as CommandLineToArgvW makes it of a whole command line.
ArgList argsOf(const std::wstring& arguments) {
    // The program path contains a space and therefore needs the quotes to stay one argument.
    // Without arguments no trailing space is added, so the line is then just the quoted program.
    return Win32ArgsExtractor(L"\"C:\\Program Files\\Qor\\tray.exe\"" + (arguments.empty() ? L"" : L" " + arguments))
        .args();
}

struct PrecedenceCase {
    const wchar_t* arguments;
    const char* local;  // the handler operation at the own start, "" for none
    const char* remote; // the same command line from another start
};

TEST(Evaluator, PrecedenceTable) {
    // Read from strongest to weakest: -close beats all others, then -RemoveScheduledTask,
    // -upgrade, -min and -backup-silent. -nosplash only modifies -min and counts as no option by
    // itself. -RemoveScheduledTask acts as a close at the own start; from another start it does
    // nothing and also silences a -min beside it, while -close still gets through.
    const PrecedenceCase cases[] = {
        {L"", "onNoOption", "onNoOption"},
        {L"-close", "onClose", "onClose"},
        {L"/close", "onClose", "onClose"},
        {L"-min -close", "onClose", "onClose"},
        {L"-close -min -nosplash -upgrade -backup-silent", "onClose", "onClose"},
        {L"-RemoveScheduledTask", "onClose", ""},
        {L"/RemoveScheduledTask", "onClose", ""},
        {L"-RemoveScheduledTask -min", "onClose", ""},
        {L"-RemoveScheduledTask -close", "onClose", "onClose"},
        {L"-upgrade", "onUpgrade", "onUpgrade"},
        {L"-upgrade -min -nosplash", "onUpgrade", "onUpgrade"},
        {L"-min", "onMin", "onMin"},
        {L"-min -nosplash", "onMinNoSplash", "onMinNoSplash"},
        {L"/nosplash /min", "onMinNoSplash", "onMinNoSplash"},
        {L"-min -backup-silent", "onMin", "onMin"},
        {L"-nosplash", "onNoOption", "onNoOption"},
        {L"-backup-silent", "onBackupSilent", "onBackupSilent"},
        {L"-backup-silent -nosplash", "onBackupSilent", "onBackupSilent"},
        // Stray values and look-alikes: none is an option.
        {L"close min -Close --close -CLOSE -closex /Min \"-close \" -min-", "onNoOption", "onNoOption"},
        {L"-qor_dir \"C:\\Program Files\\Qor\" -log", "onNoOption", "onNoOption"},
        {L"-qor_dir C:\\Qor -min -nosplash", "onMinNoSplash", "onMinNoSplash"},
        {L"stray -min value -nosplash other", "onMinNoSplash", "onMinNoSplash"},
    };
    for (const auto& c : cases) {
        for (const bool remote : {false, true}) {
            // A new handler and evaluator for each run keep the list down to the calls of this one
            // evaluate.
            auto handler = std::make_shared<RecordingHandler>();
            Evaluator evaluator(handler);
            evaluator.evaluate(argsOf(c.arguments), remote);
            const std::string expected = remote ? c.remote : c.local;
            // The whole list is compared, so a second operation called after the right one fails
            // as well. An empty expectation means an empty list, not a list with one empty name.
            EXPECT_EQ(expected.empty() ? Calls{} : Calls{expected}, handler->calls)
                << (remote ? "remote: " : "local: ") << toUtf8(c.arguments);
        }
    }
}

TEST(Evaluator, AParseNeverLeaksIntoTheNext) {
    auto handler = std::make_shared<RecordingHandler>();
    Evaluator evaluator(handler);
    // One evaluator takes all eight lines in turn, and neighbours are chosen so that a leftover
    // option would change the result: if -nosplash survived from the third line, the fourth would
    // give onMinNoSplash instead of onMin.
    const std::vector<std::pair<const wchar_t*, bool>> sequence = {
        {L"-close", false}, {L"", false},
        {L"-min -nosplash", true}, {L"-min", true},
        {L"-RemoveScheduledTask", true}, {L"-backup-silent", true},
        {L"-upgrade", false}, {L"-nosplash", false},
    };
    for (const auto& [arguments, remote] : sequence) {
        evaluator.evaluate(argsOf(arguments), remote);
    }
    // Eight command lines give seven calls, because the remote -RemoveScheduledTask adds none.
    EXPECT_EQ((Calls{"onClose", "onNoOption", "onMinNoSplash", "onMin", "onBackupSilent", "onUpgrade", "onNoOption"}),
              handler->calls);
}


// Writes to a list owned by the test and shared with the tray launcher, so the order of calls
// across both launchers can be compared. The list must outlive this object, which holds just a
// reference.
struct FakeUiLauncher final : QorTrayCommandLineHandler::UiLauncher {
    explicit FakeUiLauncher(Calls& calls) : calls(calls) {}
    void launchUi() override { calls.push_back("launchUi"); }
    void closeUi() override {
        // Recorded before the throw, so a close that fails still appears in the list.
        calls.push_back("closeUi");
        if (failClose) throw std::runtime_error("console would not end");
    }
    Calls& calls;
    bool failClose = false;
};

// Besides recording, it keeps the shown state that isShown reports: after show or showNoSplash the
// handler finds the icon visible, as it would with a real one.
struct FakeTrayLauncher final : QorTrayCommandLineHandler::TrayLauncher {
    explicit FakeTrayLauncher(Calls& calls) : calls(calls) {}
    bool isShown() const override { return shown; }
    void show() override {
        calls.push_back("show");
        shown = true;
    }
    void showNoSplash() override {
        calls.push_back("showNoSplash");
        shown = true;
    }
    Calls& calls;
    bool shown = false;
};

// The WM_QUIT waiting in this thread's queue, taken out: its exit code, or -1 without one.
int takeQuit() {
    MSG message;
    // The filter lets nothing but WM_QUIT through, and PeekMessageW returns at once when there is
    // none. PM_REMOVE matters: a quit left in the queue would be found by the next check.
    if (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return static_cast<int>(message.wParam);
    return -1;
}

// The order of the members counts: both launchers refer to calls and the handler is built from the
// launchers, so calls must come first and is destroyed last.
struct HandlerFixture {
    Calls calls;
    std::shared_ptr<FakeUiLauncher> ui = std::make_shared<FakeUiLauncher>(calls);
    std::shared_ptr<FakeTrayLauncher> tray = std::make_shared<FakeTrayLauncher>(calls);
    QorTrayCommandLineHandler handler{ui, tray};
};

// The evaluator holds its handler weakly: once the tray's handler is gone, no command line
// reaches the launchers, and none quits the loop. The same handler alive shows what the
// command lines would have done.
TEST(Evaluator, DoesNothingOnceTheHandlerIsGone) {
    struct Case {
        const wchar_t* arguments;
        bool remote;
        Calls whileAlive;
        bool quitsWhileAlive;
    };
    const Case cases[] = {
        {L"-close", false, {"closeUi"}, true},
        {L"-RemoveScheduledTask", false, {"closeUi"}, true},
        {L"-close", true, {"closeUi"}, true},
        {L"", true, {"showNoSplash", "launchUi"}, false},
        {L"-min", false, {"show"}, false},
    };
    // Takes out quits that earlier tests on this thread may have left, as they would be mistaken
    // for the result of the first case.
    while (takeQuit() != -1) {
    }
    for (const auto& c : cases) {
        for (const bool alive : {true, false}) {
            SCOPED_TRACE(toUtf8(c.arguments) + (c.remote ? " remote" : " local") + (alive ? " alive" : " gone"));
            // Declared before the handler and its launchers, which refer to it, so it is destroyed
            // after them.
            Calls calls;
            auto handler = std::make_shared<QorTrayCommandLineHandler>(std::make_shared<FakeUiLauncher>(calls),
                                                                       std::make_shared<FakeTrayLauncher>(calls));
            Evaluator evaluator(handler);
            if (!alive) {
                // Nothing else in the test holds the handler, so this destroys it while the
                // evaluator lives on.
                handler.reset();
            }
            evaluator.evaluate(argsOf(c.arguments), c.remote);
            EXPECT_EQ(alive ? c.whileAlive : Calls{}, calls);
            // The condition groups as (alive && quitsWhileAlive) ? 0 : -1: exit code 0 is expected
            // from a living handler that closes, and no quit at all otherwise. Calling takeQuit
            // also empties the queue for the next round.
            EXPECT_EQ(alive && c.quitsWhileAlive ? 0 : -1, takeQuit());
        }
    }
}

TEST(QorTrayCommandLineHandler, ShowsTheIconOnlyWhenHiddenAndAsksForTheConsoleOnlyWithoutOptions) {
    struct Case {
        // A pointer to the handler's member function, so one loop can run the different operations
        // on a fresh fixture.
        void (QorTrayCommandLineHandler::*operation)();
        const char* what;
        bool shown;
        Calls calls;
    };
    // A hidden icon is shown first and the console launched after it. With the icon already
    // visible, -min and -upgrade have nothing left to do, while a start without options still asks
    // for the console.
    const Case cases[] = {
        {&QorTrayCommandLineHandler::onNoOption, "onNoOption hidden", false, {"showNoSplash", "launchUi"}},
        {&QorTrayCommandLineHandler::onNoOption, "onNoOption shown", true, {"launchUi"}},
        {&QorTrayCommandLineHandler::onMin, "onMin hidden", false, {"show"}},
        {&QorTrayCommandLineHandler::onMin, "onMin shown", true, {}},
        {&QorTrayCommandLineHandler::onMinNoSplash, "onMinNoSplash hidden", false, {"showNoSplash"}},
        {&QorTrayCommandLineHandler::onMinNoSplash, "onMinNoSplash shown", true, {}},
        {&QorTrayCommandLineHandler::onUpgrade, "onUpgrade hidden", false, {"showNoSplash"}},
        {&QorTrayCommandLineHandler::onUpgrade, "onUpgrade shown", true, {}},
        {&QorTrayCommandLineHandler::onBackupSilent, "onBackupSilent", false, {}},
    };
    for (const auto& c : cases) {
        HandlerFixture fixture;
        // Must be set before the operation runs, since that is when the handler looks at isShown.
        fixture.tray->shown = c.shown;
        StreamCapture out(std::cout);
        (fixture.handler.*c.operation)();
        EXPECT_EQ(c.calls, fixture.calls) << c.what;
        // None of these operations may end the tray; quitting belongs to onClose, which has its
        // own test.
        EXPECT_EQ(-1, takeQuit()) << c.what;
        // The silent backup does no more than print this line, and the other operations must print
        // nothing.
        const bool silent = c.operation == &QorTrayCommandLineHandler::onBackupSilent;
        EXPECT_EQ(silent ? "Silent backup command received via command line\n" : "", out.text()) << c.what;
    }
}

TEST(QorTrayCommandLineHandler, CloseClosesTheConsoleThenQuitsWith0EvenWhenClosingFails) {
    for (const bool failClose : {false, true}) {
        HandlerFixture fixture;
        fixture.ui->failClose = failClose;
        StreamCapture errors;
        // An exception leaving onClose would fail the test here. The handler has to catch what
        // closeUi throws, report its text and still post the quit, or a console that refuses to
        // end would keep the tray running.
        fixture.handler.onClose();
        EXPECT_EQ(Calls{"closeUi"}, fixture.calls);
        EXPECT_EQ(0, takeQuit());
        if (failClose) {
            EXPECT_NE(errors.text().find("console would not end"), std::string::npos) << errors.text();
        } else {
            EXPECT_EQ("", errors.text());
        }
    }
}

// Keeps the receiver as the weak pointer it is given. A strong one would keep the evaluator alive
// and defeat the test that lets it go while work is queued.
struct RecordingMonitor final : TrayMessageService::Monitor {
    void setReceiver(std::weak_ptr<TrayMessageService::Receiver> receiver) override { this->receiver = receiver; }
    std::weak_ptr<TrayMessageService::Receiver> receiver;
};

// The evaluator comes last because make needs the monitor, the executor and both launchers to
// exist. The executor collects work until runAll, so a test can look at the state between arrival
// and evaluation.
struct EvaluatorFixture {
    Calls calls;
    std::shared_ptr<FakeUiLauncher> ui = std::make_shared<FakeUiLauncher>(calls);
    std::shared_ptr<FakeTrayLauncher> tray = std::make_shared<FakeTrayLauncher>(calls);
    test::QueueingExecutor executor;
    RecordingMonitor monitor;
    std::shared_ptr<QorTrayCommandLineEvaluator> evaluator =
        QorTrayCommandLineEvaluator::make(monitor, executor, ui, tray);
};

TEST(QorTrayCommandLineEvaluator, InstallsItselfAsTheMonitorsReceiver) {
    EvaluatorFixture fixture;
    // Compares the pointers themselves: the monitor must hold this very evaluator, and make must
    // have registered it without a further call.
    EXPECT_EQ(fixture.evaluator, fixture.monitor.receiver.lock());
}

TEST(QorTrayCommandLineEvaluator, OwnStartIsLocalAndImmediateHandedOverIsRemoteAndQueued) {
    EvaluatorFixture fixture;
    // No runAll follows, so the close and the quit found below must have happened inside this
    // call.
    fixture.evaluator->evaluateOwnStart(argsOf(L"-RemoveScheduledTask"));
    EXPECT_EQ(Calls{"closeUi"}, fixture.calls);
    EXPECT_EQ(0, takeQuit());

    // Forgets the own start's closeUi, so the list shows just what the handed-over lines do.
    fixture.calls.clear();
    fixture.evaluator->onMessage("\"C:\\Program Files\\Qor\\tray.exe\" -RemoveScheduledTask -min");
    fixture.evaluator->onMessage("\"C:\\Program Files\\Qor\\tray.exe\" -min");
    // Both lines are waiting as two separate pieces of work, and no launcher has been called yet.
    EXPECT_TRUE(fixture.calls.empty()) << "evaluated inside the handed-over message";
    EXPECT_EQ(2u, fixture.executor.pending());
    fixture.executor.runAll();
    // The first line has -min too, yet the list holds a single "show", which comes from the
    // second. Had the first been treated as local, closeUi would appear here and a quit would be
    // waiting below.
    EXPECT_EQ(Calls{"show"}, fixture.calls) << "RemoveScheduledTask from another start does nothing at all";
    EXPECT_EQ(-1, takeQuit());
}

TEST(QorTrayCommandLineEvaluator, AnEmptyHandedOverCommandLineIsAStartWithoutOptions) {
    EvaluatorFixture fixture;
    fixture.evaluator->onMessage("");
    fixture.executor.runAll();
    // The same reaction as the empty remote line in the precedence table: hidden icon first, then
    // the console.
    EXPECT_EQ((Calls{"showNoSplash", "launchUi"}), fixture.calls);
}

TEST(QorTrayCommandLineEvaluator, TextThatIsNotUtf8FailsWhereItArrivesAndQueuesNothing) {
    EvaluatorFixture fixture;
    // The byte C3 announces a two-byte character, but 28 is a plain "(" and cannot continue it.
    // The conversion has to happen before queueing, so the error reaches the caller of onMessage
    // and the -close behind the broken text is not carried out.
    EXPECT_ANY_THROW(fixture.evaluator->onMessage("tray.exe \xC3\x28 -close"));
    EXPECT_EQ(0u, fixture.executor.pending());
}

TEST(QorTrayCommandLineEvaluator, ACommandLineQueuedForAGoneEvaluatorIsDropped) {
    EvaluatorFixture fixture;
    fixture.evaluator->onMessage("tray.exe -close");
    // Drops the fixture's strong reference. The queued work must not hold one of its own, or the
    // evaluator would survive and still run the -close.
    fixture.evaluator.reset();
    fixture.executor.runAll();
    EXPECT_TRUE(fixture.calls.empty());
    // A dropped -close must not quit the loop either.
    EXPECT_EQ(-1, takeQuit());
}

// The running tray's window on this thread: a second start's WM_COPYDATA goes through the
// real monitor, and queued work runs only from the message loop, as in the tray.
struct WindowFixture {
    // The function takes any two texts. Process id and tick count make the result differ between
    // runs, so test processes running side by side do not share a GUID.
    boost::uuids::uuid guid = computeInstallationGuid("CommandLineEvaluationTest",
                                                      std::to_string(GetCurrentProcessId()) + "-" +
                                                          std::to_string(GetTickCount64()));
    // HWND_MESSAGE as parent makes a window that is never visible and gets no broadcasts but can
    // be sent messages. It is declared before the executor and the monitor because both are built
    // on it.
    MessageOnlyWindow window{HWND_MESSAGE, "CommandLineEvaluationTest"};
    WindowCmdExecutor executor{window};
    TrayMessageServiceImpl::MonitorImpl monitor{{}, guid, window};
    Calls trayCalls;
    std::shared_ptr<FakeTrayLauncher> tray = std::make_shared<FakeTrayLauncher>(trayCalls);

    // Plays the second start. The window belongs to the calling thread, so SendMessageW runs its
    // window procedure directly, and the monitor's answer is back when this returns.
    LRESULT handOver(const std::string& commandLine) {
        std::string payload = buildInterTrayPayload(guid, commandLine);
        // The fields are an unused tag of 0, the length in bytes without a terminating null, and
        // the data. The payload may be a local, since the call does not return before the receiver
        // is done with it.
        COPYDATASTRUCT data{0, static_cast<DWORD>(payload.size()), payload.data()};
        return SendMessageW(window.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    }
};

// A console launch that, while it runs, receives a second start's "-close" (Windows delivers
// sent messages whenever the UI thread waits in a call that sends one itself).
struct ReenteringUiLauncher final : QorTrayCommandLineHandler::UiLauncher {
    void launchUi() override {
        calls.push_back("launchUi begins");
        // The -close is accepted with 1 in the middle of the launch. Evaluated on the spot, its
        // closeUi would stand between "begins" and "ends".
        EXPECT_EQ(1, fixture->handOver("tray.exe -close"));
        calls.push_back("launchUi ends");
    }
    void closeUi() override { calls.push_back("closeUi"); }
    // Set by the test before the first message, because launchUi uses it unchecked.
    WindowFixture* fixture = nullptr;
    Calls calls;
};

TEST(QorTrayCommandLineEvaluator, ACommandLineHandedOverDuringAnotherReactionWaitsForItsEnd) {
    WindowFixture fixture;
    auto reentering = std::make_shared<ReenteringUiLauncher>();
    reentering->fixture = &fixture;
    auto evaluator = QorTrayCommandLineEvaluator::make(fixture.monitor, fixture.executor, reentering, fixture.tray);

    EXPECT_EQ(1, fixture.handOver("tray.exe"));
    // The message was accepted, but its evaluation still waits in the window's queue.
    EXPECT_TRUE(reentering->calls.empty()) << "evaluated inside WM_COPYDATA";
    int quit = -1;
    MSG message;
    // Works off the queue as the tray's loop would, including work added while a message is being
    // handled: the first line launches the console, which queues the -close, which a later turn
    // evaluates. The quit is noted rather than ending the loop, so the queue is empty afterwards.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) quit = static_cast<int>(message.wParam);
        DispatchMessageW(&message);
    }
    // The icon's showNoSplash is missing here because it goes to the fixture's own trayCalls list.
    EXPECT_EQ((Calls{"launchUi begins", "launchUi ends", "closeUi"}), reentering->calls);
    EXPECT_EQ(0, quit);
}

} // namespace
} // namespace tray
