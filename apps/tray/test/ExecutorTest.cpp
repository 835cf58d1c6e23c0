/*
 * Exercises two executors that run commands later and elsewhere: one on the thread that owns a
 * message window, the other on a worker thread of its own. For the window, a command is queued and
 * a posted WM_USER wakes the message loop, which drains the queue; the tests pump messages
 * themselves and so choose when that happens. The worker runs by itself, so its tests wait on
 * promises instead. Both executors must report a throwing command on standard error and go on with
 * the next, and both must drop what is still queued when they are destroyed.
 */
#include "TrayTestSupport.h"

#include "functional/ThreadCmdExecutor.h"
#include "functional/UiCmd.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tray {
namespace {

using namespace std::chrono_literals;
using functional::makeUiCmd;
using test::pumpPending;
using test::StreamCapture;

// A controller as the tray's controllers are: members called through UiCmd.
struct Recorder {
    // Stores the text and the running thread at the same index, so a test can check both what ran
    // and where.
    void onText(const std::string& text) {
        texts.push_back(text);
        threads.push_back(GetCurrentThreadId());
    }
    void onFail(const std::string& text) { throw std::runtime_error(text); }
    std::vector<std::string> texts;
    std::vector<DWORD> threads;
};

// The executor refers to the window, so the window is declared first and destroyed last. The
// test's thread creates the window and is therefore the UI thread in these tests.
struct WindowExecutorTest : ::testing::Test {
    MessageOnlyWindow window{HWND_MESSAGE, "TrayExecutorTest"};
    std::unique_ptr<WindowCmdExecutor> executor = std::make_unique<WindowCmdExecutor>(window);
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(WindowExecutorTest, UiCmdOnTheUiThreadRunsFromTheLoopNotDuringTheCall) {
    auto command = makeUiCmd(*executor, recorder, &Recorder::onText);
    (*command)("first");
    EXPECT_TRUE(recorder->texts.empty());
    pumpPending();
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"first"});
    EXPECT_EQ(recorder->threads, std::vector<DWORD>{GetCurrentThreadId()});
}

TEST_F(WindowExecutorTest, CommandsFromTwoThreadsRunInAppendOrderAfterOneWakeUp) {
    int wakeUps = 0;
    // Registered after the executor's own handler; every handler of a number is called.
    auto counter = window.addHandler(WM_USER, WindowMessageHandler::SimpleHandler(
        [&](WPARAM, LPARAM lParam) {
            // A wake-up carries the executor's address in lParam, which tells it from other
            // WM_USER messages. The comparison adds 1 or 0.
            wakeUps += lParam == reinterpret_cast<LPARAM>(executor.get());
            return false;
        }));
    auto command = makeUiCmd(*executor, recorder, &Recorder::onText);
    // Joining each thread before the next starts fixes the append order, so the expected order is
    // certain.
    std::thread([&] { (*command)("one"); }).join();
    std::thread([&] { (*command)("two"); }).join();
    (*command)("three");
    pumpPending();
    EXPECT_EQ(recorder->texts, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(recorder->threads, std::vector<DWORD>(3, GetCurrentThreadId()));
    // Three commands but one message: a wake-up that is still pending also serves the commands
    // queued after it.
    EXPECT_EQ(wakeUps, 1);
}

TEST_F(WindowExecutorTest, CommandsForAControllerThatIsGoneAreDroppedSilently) {
    auto command = makeUiCmd(*executor, recorder, &Recorder::onText);
    (*command)("queued before the controller went");
    // Shows that neither the queued command nor the UiCmd object keeps the controller alive: both
    // still exist when the last owner goes.
    std::weak_ptr<Recorder> watch = recorder;
    recorder.reset();
    EXPECT_FALSE(command->isValid());
    (*command)("called after the controller went");
    StreamCapture errors;
    pumpPending();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(errors.text(), "");
}

TEST_F(WindowExecutorTest, ThrowingCommandIsReportedAndTheNextOneStillRuns) {
    auto failing = makeUiCmd(*executor, recorder, &Recorder::onFail);
    auto recording = makeUiCmd(*executor, recorder, &Recorder::onText);
    (*failing)("command failed");
    (*recording)("after the failure");
    StreamCapture errors;
    pumpPending();
    EXPECT_EQ(errors.text(), "Unhandled c++ exception: command failed\n");
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"after the failure"});
}

TEST_F(WindowExecutorTest, ForeignUserMessageDrainsTheQueueButIsNotHandled) {
    (*makeUiCmd(*executor, recorder, &Recorder::onText))("queued");
    // SendMessageW to a window of the same thread calls the window procedure directly, so the
    // command has run before any pumping. 12345 is not the executor's address, so the message is
    // left to default handling, which gives 0.
    EXPECT_EQ(SendMessageW(window.hwnd(), WM_USER, 0, 12345), 0);
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"queued"});

    int foreignSeen = 0;
    auto all = window.addHandler(WindowMessageHandler::AnyMessageHandler(
        [&](UINT message, WPARAM, LPARAM lParam, LRESULT&) {
            foreignSeen += message == WM_USER && lParam == 12345;
            return false;
        }));
    SendMessageW(window.hwnd(), WM_USER, 0, 12345);
    EXPECT_EQ(foreignSeen, 1) << "not handled, so the all-messages handlers see it";
    // The wake-up posted for "queued" is still in the message queue, since the sent message
    // overtook it; this takes it out.
    pumpPending();
}

// A window whose wake-up posts fail while `failPosts` is set.
struct FlakyWindow : WindowMessageHandler {
    // Handlers are registered on the real window, which must outlive this object; only the handle
    // used for posting is swapped. A later wake-up that does get through therefore still reaches
    // the executor.
    explicit FlakyWindow(MessageOnlyWindow& real) : real(real) {}
    HWND hwnd() const override {
        // A value that names no window, so PostMessageW fails as it would for a window that is
        // gone.
        return failPosts ? reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7ff0)) : real.hwnd();
    }
    using WindowMessageHandler::addHandler;
    HandlerRegistration addHandler(UINT message, MessageHandler handler) override {
        return real.addHandler(message, std::move(handler));
    }
    HandlerRegistration addHandler(AnyMessageHandler handler) override {
        return real.addHandler(std::move(handler));
    }
    MessageOnlyWindow& real;
    bool failPosts = false;
};

TEST_F(WindowExecutorTest, FailedWakeUpIsReportedAndTheNextCommandWakesTheLoopForBoth) {
    FlakyWindow flaky(window);
    WindowCmdExecutor flakyExecutor(flaky);
    auto command = makeUiCmd(flakyExecutor, recorder, &Recorder::onText);
    {
        StreamCapture errors;
        flaky.failPosts = true;
        (*command)("posted in vain");
        EXPECT_EQ(errors.text().rfind("WindowCmdExecutor: could not post WM_USER: ", 0), 0u)
            << errors.text();
    }
    flaky.failPosts = false;
    pumpPending();
    // The refused command stays queued, but no message asks the loop to drain it and the
    // executor's own retry is not due yet.
    EXPECT_TRUE(recorder->texts.empty());
    (*command)("posted");
    pumpPending();
    EXPECT_EQ(recorder->texts, (std::vector<std::string>{"posted in vain", "posted"}));
}

// Pumps this thread's messages, as a message loop does, until `done` or the time-out.
template <class Done>
bool pumpUntil(Done done, std::chrono::milliseconds timeout = 5s) {
    const auto limit = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds gives true even with a
    // time-out of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit) {
            return false;
        }
        MSG message;
        // PeekMessageW returns at once when the queue is empty, whereas GetMessageW would block
        // and the time-out would never be looked at.
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        } else {
            // Sleeps until a message arrives, but for 10 ms at most, because `done` may depend on
            // another thread that sends no message.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    return true;
}

TEST_F(WindowExecutorTest, CommandsOfARefusedWakeUpRunWithoutAnyFurtherCommand) {
    // Nothing else is ever queued: as with a poll whose answer was the last thing queued
    // before the message queue filled up, and whose monitor sends nothing while it waits.
    FlakyWindow flaky(window);
    // The second argument is the delay after which the executor recovers by itself from a refused
    // wake-up.
    WindowCmdExecutor flakyExecutor(flaky, 100ms);
    auto command = makeUiCmd(flakyExecutor, recorder, &Recorder::onText);
    {
        StreamCapture errors;
        flaky.failPosts = true;
        // Joined before posting is allowed again, so the wake-up has certainly been refused. The
        // command comes from another thread, yet its recovery has to run on the UI thread.
        std::thread([&] { (*command)("answer of the outstanding poll"); }).join();
        flaky.failPosts = false;
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return !recorder->texts.empty(); }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"answer of the outstanding poll"});
    EXPECT_EQ(recorder->threads, std::vector<DWORD>{GetCurrentThreadId()});
    // Ten times the recovery delay, which leaves room for a slow machine and still shows that the
    // short delay was used.
    EXPECT_LT(took, 1s);
    std::cout << "recovered from a refused wake-up after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(WindowExecutorTest, CommandQueuedWhileACommandSitsInANestedLoopRunsInThatLoop) {
    // Never by the recovery timer here: only a wake-up of its own can run it in time.
    executor = std::make_unique<WindowCmdExecutor>(window, 1h);
    struct Dialog {
        // Stands for a command that shows a modal dialog: it pumps until the other
        // thread's command has run, or gives up.
        void onShow(const std::string&) {
            events->push_back("dialog opens");
            // The executor is in the middle of running onShow here. It must post a new wake-up for
            // this command all the same, or the loop below would wait in vain.
            std::thread([this] { (*otherThreadCommand)("from another thread"); }).join();
            const auto start = std::chrono::steady_clock::now();
            // "dialog opens" is the first event, so a second one means that the other thread's
            // command has run.
            const bool ran = pumpUntil([this] { return events->size() > 1; }, 2s);
            waited = std::chrono::steady_clock::now() - start;
            events->push_back(ran ? "dialog closes" : "dialog gives up");
        }
        void onOther(const std::string& text) { events->push_back(text); }
        std::vector<std::string>* events;
        // A UiCmd does not own its controller, so keeping one inside that controller makes no
        // ownership cycle.
        std::shared_ptr<functional::Cmd<void(const std::string&)>> otherThreadCommand;
        std::chrono::steady_clock::duration waited{};
    };
    std::vector<std::string> events;
    auto dialog = std::make_shared<Dialog>();
    dialog->events = &events;
    dialog->otherThreadCommand = makeUiCmd(*executor, dialog, &Dialog::onOther);
    (*makeUiCmd(*executor, dialog, &Dialog::onShow))("show");
    // Waits longer than the 2 s of the inner loop, so a dialog that gives up shows in the list of
    // events and not as a bare time-out.
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 3; }, 5s));
    EXPECT_EQ(events, (std::vector<std::string>{"dialog opens", "from another thread", "dialog closes"}));
    std::cout << "command queued during a nested loop ran after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(dialog->waited).count() << " ms\n";
}

// The last owner of a controller is dropped on the UI thread while the session's worker
// is inside the call of one of the controller's UiCmds.
TEST_F(WindowExecutorTest, AControllerIsDestroyedOnTheUiThreadEvenWhileAWorkerQueuesItsCommand) {
    struct Controller {
        explicit Controller(DWORD& destroyedOn) : destroyedOn(destroyedOn) {}
        // Writes to a variable outside the object, so the thread can still be checked once the
        // controller is gone.
        ~Controller() { destroyedOn = GetCurrentThreadId(); }
        void onAnswer(const std::string&) {}
        DWORD& destroyedOn;
    };
    // Holds the worker inside execute until the UI thread has let go of the controller.
    struct GateExecutor : functional::CmdExecutor {
        explicit GateExecutor(functional::CmdExecutor& next) : next(next) {}
        using functional::CmdExecutor::execute;
        void execute(std::unique_ptr<functional::ExecutableCmd>& command) override {
            // A promise can be set only once, so this gate takes a single command.
            entered.set_value();
            released.get_future().wait();
            next.execute(command);
        }
        functional::CmdExecutor& next;
        std::promise<void> entered, released;
    };
    DWORD destroyedOn = 0;
    GateExecutor gate(*executor);
    auto controller = std::make_shared<Controller>(destroyedOn);
    auto answer = makeUiCmd(gate, controller, &Controller::onAnswer);
    std::thread worker([&] { (*answer)("answer"); });
    // The worker must already be inside the call when the owner is dropped. Were the controller
    // gone before that, the call would find nothing to run and the test would prove nothing.
    gate.entered.get_future().wait();
    // If the call under way has taken a shared owner, that is now the last one. It has to travel
    // with the command to the UI thread and must not be released on the worker.
    controller.reset();
    gate.released.set_value();
    worker.join();
    pumpPending();
    // destroyedOn starts at 0, which is no thread's id, so a controller that was never destroyed
    // fails here too.
    EXPECT_EQ(destroyedOn, GetCurrentThreadId()) << "destroyed on the worker thread";
}

TEST_F(WindowExecutorTest, AfterTheWindowIsDestroyedCommandsRunInlineOnlyOnTheUiThread) {
    auto recording = makeUiCmd(*executor, recorder, &Recorder::onText);
    auto failing = makeUiCmd(*executor, recorder, &Recorder::onFail);
    // Windows lets only the thread that created a window destroy it. The executor lives on without
    // its window.
    ASSERT_TRUE(DestroyWindow(window.hwnd()));

    (*recording)("inline");
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"inline"});
    // An inline command has no queue around it to catch and report its error, so the exception
    // passes through the call.
    EXPECT_THROW((*failing)("reaches the caller"), std::runtime_error);

    std::thread([&] { (*recording)("from another thread"); }).join();
    pumpPending();
    // The text from the other thread is missing: with no window left to carry it over, the command
    // is dropped and not run on the wrong thread.
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"inline"});
}

TEST_F(WindowExecutorTest, CommandQueuedJustBeforeDestructionRunsOnTheUiThread) {
    auto recording = makeUiCmd(*executor, recorder, &Recorder::onText);
    std::thread([&] { (*recording)("late"); }).join();
    // Destruction without a loop in between: the window's pending messages, or its
    // WM_DESTROY, still deliver the command.
    ASSERT_TRUE(DestroyWindow(window.hwnd()));
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"late"});
    EXPECT_EQ(recorder->threads, std::vector<DWORD>{GetCurrentThreadId()});
}

TEST_F(WindowExecutorTest, CommandsStillQueuedWhenTheExecutorGoesAreDestroyedUnrun) {
    (*makeUiCmd(*executor, recorder, &Recorder::onText))("never");
    executor.reset();
    // The wake-up may still be in the message queue and names an executor that no longer exists,
    // so handling it must not touch that address.
    pumpPending();
    EXPECT_TRUE(recorder->texts.empty());
}

// A command that counts its runs and its destruction.
struct CountingCmd : functional::ExecutableCmd {
    // Holds both counters by reference, so they must outlive the command wherever it is destroyed.
    CountingCmd(std::atomic<int>& runs, std::atomic<int>& destroyed, std::function<void()> work = {})
        : runs(runs), destroyed(destroyed), work(std::move(work)) {}
    ~CountingCmd() override { ++destroyed; }
    void execute() override {
        if (work) work();
        // Counted after the work, so work that throws does not count as a run.
        ++runs;
    }
    std::atomic<int>& runs;
    std::atomic<int>& destroyed;
    std::function<void()> work;
};

// execute takes the pointer by reference, which a temporary cannot bind to, so the parameter gives
// it a name. A command that execute refuses and leaves here is destroyed as the exception passes.
void submit(functional::CmdExecutor& executor, std::unique_ptr<functional::ExecutableCmd> command) {
    executor.execute(command);
}

TEST(ThreadCmdExecutor, RunsCommandsInOrderOnItsOwnThread) {
    auto recorder = std::make_shared<Recorder>();
    std::promise<void> finished;
    {
        ThreadCmdExecutor executor;
        for (const char* text : {"a", "b", "c"}) {
            executor.execute(recorder, &Recorder::onText, std::string(text));
        }
        std::atomic<int> runs{0}, destroyed{0};
        // Queued last on a single worker, so once this command runs, the three before it are done.
        submit(executor, std::make_unique<CountingCmd>(runs, destroyed, [&] { finished.set_value(); }));
        ASSERT_EQ(finished.get_future().wait_for(5s), std::future_status::ready);
    }
    // Read after the block, when the executor has been destroyed and its worker no longer writes
    // to the recorder.
    EXPECT_EQ(recorder->texts, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(recorder->threads.size(), 3u);
    EXPECT_NE(recorder->threads[0], GetCurrentThreadId());
    EXPECT_EQ(recorder->threads[0], recorder->threads[2]);
}

TEST(ThreadCmdExecutor, ThrowingCommandIsReportedAndTheNextOneStillRuns) {
    auto recorder = std::make_shared<Recorder>();
    std::promise<void> finished;
    // Declared outside the block, so it is still capturing while the worker writes its report.
    StreamCapture errors;
    {
        ThreadCmdExecutor executor;
        executor.execute(recorder, &Recorder::onFail, std::string("worker failed"));
        std::atomic<int> runs{0}, destroyed{0};
        submit(executor, std::make_unique<CountingCmd>(runs, destroyed, [&] { finished.set_value(); }));
        ASSERT_EQ(finished.get_future().wait_for(5s), std::future_status::ready);
    }
    EXPECT_EQ(errors.text(), "Unhandled c++ exception: worker failed\n");
}

TEST(ThreadCmdExecutor, DestructionLetsTheRunningCommandFinishAndDestroysTheQueuedOnesUnrun) {
    std::atomic<int> runs{0}, destroyed{0};
    std::promise<void> started, release;
    auto executor = std::make_unique<ThreadCmdExecutor>();
    // std::function needs work that can be copied, and a plain future can only be moved; a shared
    // one can be captured by copy.
    auto releaseFuture = release.get_future().share();
    submit(*executor, std::make_unique<CountingCmd>(runs, destroyed, [&, releaseFuture] {
        started.set_value();
        releaseFuture.wait();
    }));
    submit(*executor, std::make_unique<CountingCmd>(runs, destroyed));
    submit(*executor, std::make_unique<CountingCmd>(runs, destroyed));
    // Makes sure that the first command is running and not merely queued when destruction begins.
    // The two behind it cannot start, as it blocks the only worker.
    started.get_future().wait();

    // The object itself, not the pointer that reset() clears before deleting.
    ThreadCmdExecutor* const running = executor.get();
    // Destruction waits for the running command, which waits for `release`, so on this thread it
    // would never return.
    auto destruction = std::async(std::launch::async, [&] { executor.reset(); });
    // Once destruction has begun, new work is refused with the precondition error.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    std::string refusal;
    while (refusal.empty() && std::chrono::steady_clock::now() < limit) {
        try {
            // Accepted until the destroying thread has taken the executor out of service, so the
            // loop may add a few commands first. They wait behind the blocked one and do not run.
            submit(*running, std::make_unique<CountingCmd>(runs, destroyed));
        } catch (const std::invalid_argument& error) {
            refusal = error.what();
        }
    }
    EXPECT_EQ(refusal, "ThreadCmdExecutor: (inService_) did not evaluate to true");
    // Taken while the first command still blocks the worker, so it counts the refused command,
    // which went with its exception. With that one destroyed, the last check asks for at least 1 +
    // 3 = 4.
    const int refusedAndDestroyed = destroyed.load();

    release.set_value();
    ASSERT_EQ(destruction.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(runs, 1);
    // The running one, the two queued ones and any accepted before the refusal.
    EXPECT_GE(destroyed.load(), refusedAndDestroyed + 3);
}

} // namespace
} // namespace tray
