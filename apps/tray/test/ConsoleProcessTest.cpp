// The console under supervision, with the fake console program standing in for javaw.exe.
#include "ConsoleTestSupport.h"
#include "TrayTestSupport.h"
#include "config/ConfigImpl.h"
#include "config/Utf8.h"
#include "functional/UiCmd.h"
#include "process/QorUiProcessFactory.h"
#include "process/ThreadedProcess.h"
#include "window/MessageOnlyWindow.h"
#include "window/WindowCmdExecutor.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

namespace tray {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Launches a fake console program through ThreadedProcess and, further down, through
// QorUiProcessFactory::Process, and checks what the observer hears of its start and end. The
// program leaves its pid, arguments and results in a record file, which the tests poll with
// waitUntil. The observer's calls take another way: they are posted to a message-only window and
// arrive when the test thread runs its messages, in pumpUntil, pumpPending or runUntilQuit.
// Replaced system calls and short time limits bring about failures that a real system seldom
// shows.
struct RecordingObserver final : UiProcess::Observer {
    void onStarted() override { ++started; }
    void onFocused() override { ++focused; }
    void onExited(const UiProcess::ExitResult& result) override { exits.push_back(result); }
    int started = 0;
    int focused = 0;
    std::vector<UiProcess::ExitResult> exits;
};

// The text the fake console is expected to write, starting at any offset. The period of 23 does
// not divide the power-of-two sizes used here, so a block taken from the wrong place shows: the
// last 16384 of 20000 bytes start at 3616, and 3616 % 23 = 5 gives 'f', where the first 16384
// would start with 'a'.
std::string pattern(std::size_t size, std::size_t offset = 0) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + (offset + i) % 23));
    return text;
}

class ConsoleProcess : public ::testing::Test {
protected:
    // Waits for something the observer hears. The condition is checked on this thread right after
    // its messages have run, so the observer's plain counters need no lock. A false result means
    // the limit passed, and callers assert on it before they index the exits.
    template <class Condition>
    bool pumpUntil(Condition condition, std::chrono::milliseconds limit = 10s) {
        for (auto end = Clock::now() + limit; Clock::now() < end;) {
            test::pumpPending();
            if (condition()) return true;
            // Sleeps until a message comes in, but for 10 ms at most, so a condition that changes
            // without a message is still looked at again soon.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return false;
    }

    // Starts a console that reports to the fixture's observer. A test that needs a fresh observer
    // for each of its cases calls startFor instead.
    std::unique_ptr<ThreadedProcess> start(const std::vector<std::string>& args, ThreadedProcess::Timing timing = {},
                                           ThreadedProcess::SystemCalls calls = {}) {
        return startFor(observer, args, timing, std::move(calls));
    }
    std::unique_ptr<ThreadedProcess> startFor(const std::shared_ptr<UiProcess::Observer>& heard,
                                              const std::vector<std::string>& args,
                                              ThreadedProcess::Timing timing = {},
                                              ThreadedProcess::SystemCalls calls = {}) {
        // The record option goes in front of the test's own arguments, so consoles started this
        // way write to the file that records() reads.
        std::vector<std::string> all{"--record", toUtf8(record().wstring())};
        all.insert(all.end(), args.begin(), args.end());
        return reported("the launch", [&] {
            return std::make_unique<ThreadedProcess>(executor, heard, toUtf8(test::fakeConsoleExe().wstring()), all,
                                                     toUtf8(folder.path().wstring()), timing, std::move(calls));
        });
    }
    // A template because both ThreadedProcess and the tray's console object are closed through it.
    // True means that this call ended a running console, false that there was none left to end.
    template <class Console>
    static bool close(Console& console) {
        return reported("the close", [&] { return console.close(); });
    }
    // Google Test shows an escaping exception's what(), which for a Poco exception is its
    // class name alone: the display text names the step that failed and the system's error.
    template <class Step>
    static auto reported(const char* what, Step step) -> decltype(step()) {
        try {
            return step();
        } catch (const Poco::Exception& error) {
            ADD_FAILURE() << what << " failed: " << error.displayText();
            // Thrown on after the text is noted, so the test stops here instead of going on with a
            // launch or close that did not happen.
            throw;
        }
    }
    // Runs this thread's messages until its WM_QUIT, as the tray's loop does.
    static void runUntilQuit() {
        MSG message;
        // GetMessageW returns 0 for WM_QUIT and -1 for an error. Comparing with 0 ends the loop on
        // both, where a plain truth test would spin on the error.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
    }
    std::filesystem::path record() const { return folder.path() / L"record.txt"; }
    std::vector<test::ConsoleRecord> records() const { return test::readConsoleRecords(record()); }

    // The order of these members matters. The executor refers to the window, and the guard's path
    // comes from the folder, so window and folder are built first and destroyed last. The record
    // does not exist yet when the guard is built; the guard gets just its path.
    MessageOnlyWindow window{HWND_MESSAGE, "TrayConsoleProcessTest"};
    WindowCmdExecutor executor{window};
    test::TempFolder folder;
    test::GrandchildGuard grandchildren{record()};
    // The fixture holds the observer for the whole test, because a ThreadedProcess has no more
    // than a weak reference to it and would drop its reports.
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(ConsoleProcess, ReportsTheExitCodeAndExactlyTheLast16384BytesOfStandardError) {
    // Captures standard output before the launch, since the line checked at the end, "Launching
    // process", is written while the console is being started.
    test::StreamCapture out(std::cout);
    auto process = start({"--stderr-bytes", "20000", "--exit-code", "3"});
    ASSERT_TRUE(pumpUntil([&] { return !observer->exits.empty(); }));
    EXPECT_EQ(1, observer->started);
    const auto& result = observer->exits[0];
    EXPECT_EQ(3, result.exitCode);
    ASSERT_TRUE(result.errorOutput.has_value());
    EXPECT_EQ(16384u, result.errorOutput->size());
    // Compared inside EXPECT_TRUE so that a mismatch prints the short note and not two texts of
    // 16384 characters.
    EXPECT_TRUE(pattern(16384, 20000 - 16384) == *result.errorOutput) << "the last 16384 of 20000 bytes, in order";
    EXPECT_TRUE(process->hasExited());
    EXPECT_FALSE(close(*process)) << "nothing left to close";
    EXPECT_EQ(0u, out.text().find("Launching process")) << out.text();
    RecordProperty("exit_code", result.exitCode);
    RecordProperty("bytes_kept", static_cast<int>(result.errorOutput->size()));
}

// A reader that cannot make its event stops at once. The pipe it leaves is closed, not left
// unread: the console's 20000 bytes are far more than the pipe holds, and a console blocked
// in its write would never end.
TEST_F(ConsoleProcess, AReaderThatCannotMakeItsEventClosesThePipeSoTheConsoleStillEnds) {
    ThreadedProcess::SystemCalls calls;
    // Stands in for the call that makes the reader's event. It sets the last error as a failing
    // system call does, so code that asks for the error after the null handle finds one.
    calls.createReadEvent = [] {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return HANDLE{nullptr};
    };
    auto process = start({"--stderr-bytes", "20000", "--exit-code", "3"}, {}, calls);
    ASSERT_TRUE(pumpUntil([&] { return !observer->exits.empty(); })) << "the console's end was not reported";
    EXPECT_EQ(3, observer->exits[0].exitCode);
    // No value, as opposed to an empty text: the reader stopped before it had any bytes to hand
    // over.
    EXPECT_FALSE(observer->exits[0].errorOutput.has_value()) << "nothing was read";
    // The exit code alone would not show why the console ended. The count it records of bytes
    // written does: fewer than 20000 means its writes failed on a closed pipe and were not drained
    // by someone.
    ASSERT_TRUE(test::waitUntil([&] { return !records().empty() && records()[0].stderrWritten; }, 10s));
    EXPECT_LT(*records()[0].stderrWritten, 20000) << "the console's writes did not fail";
    std::cout << "the console wrote " << *records()[0].stderrWritten << " of 20000 bytes before its writes failed"
              << std::endl;
}

TEST_F(ConsoleProcess, AConsoleThatWritesNothingHasNoErrorOutput) {
    auto process = start({"--exit-code", "0"});
    ASSERT_TRUE(pumpUntil([&] { return !observer->exits.empty(); }));
    EXPECT_EQ(0, observer->exits[0].exitCode);
    // A console that was read to its end without a byte also gives no value, so an observer needs
    // one check for "nothing to show" and not a second one for an empty text.
    EXPECT_FALSE(observer->exits[0].errorOutput.has_value());
}

TEST_F(ConsoleProcess, CloseEndsARunningConsoleAndItsEndIsReported) {
    // A lifetime of -1 keeps the fake console running until it is terminated, so its end in this
    // test can come from the close alone.
    auto process = start({"--lifetime-ms", "-1", "--stderr-bytes", "10"});
    // The record comes before the error output: the close waits until the bytes are out.
    ASSERT_TRUE(test::waitUntil([&] { return !records().empty() && records()[0].stderrWritten; }, 10s));
    EXPECT_EQ(10, *records()[0].stderrWritten);
    const DWORD pid = records()[0].pid;
    EXPECT_EQ(pid, process->processId());
    EXPECT_FALSE(process->hasExited());
    const auto before = Clock::now();
    EXPECT_TRUE(close(*process));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    EXPECT_LT(took, 5s);
    // Checked before any message is pumped: when close() returns, the process is already gone,
    // whether or not the observer has heard of it.
    EXPECT_TRUE(process->hasExited());
    EXPECT_FALSE(test::processRuns(pid));
    ASSERT_TRUE(pumpUntil([&] { return !observer->exits.empty(); }));
    // The tray terminates its console with exit code 0, so a close asked for by the tray reaches
    // the observer like an ordinary end and not like a crash.
    EXPECT_EQ(0, observer->exits[0].exitCode) << "terminated by the tray";
    // The 10 bytes written before the kill must survive it: the reader hands over what it has read
    // even though the console did not end by itself.
    EXPECT_EQ(pattern(10), observer->exits[0].errorOutput.value_or(""));
    std::cout << "close of a running console took " << took.count() << " ms" << std::endl;
}

TEST_F(ConsoleProcess, AGrandchildHoldingTheErrorPipeNeitherHangsNorHidesTheExit) {
    ThreadedProcess::Timing timing;
    // The grandchild inherits the write end of the pipe, so the reader gets no end of file when
    // the console exits. The grace bounds how long the report waits for it: here 1 second, against
    // the 30 seconds the grandchild lives.
    timing.readerGrace = 1000ms;
    auto process = start({"--grandchild-ms", "30000", "--stderr-bytes", "100", "--exit-code", "5"}, timing);
    ASSERT_TRUE(test::waitUntil([&] { return !records().empty() && records()[0].grandchild != 0; }, 10s));
    // Given to the guard before the first assertion that can leave the test from here on, so the
    // grandchild does not outlive a failed run.
    const DWORD grandchild = grandchildren.hold(records()[0]);
    const auto before = Clock::now();
    ASSERT_TRUE(pumpUntil([&] { return !observer->exits.empty(); }, 15s)) << "the exit is reported";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    EXPECT_EQ(5, observer->exits[0].exitCode);
    EXPECT_EQ(pattern(100), observer->exits[0].errorOutput.value_or(""));
    // Proves that the report came by way of the grace. Had the grandchild ended first, the pipe
    // would have closed by itself and the test would show nothing.
    EXPECT_TRUE(test::processRuns(grandchild)) << "the grandchild still holds the pipe";
    const auto destroyed = Clock::now();
    // Destroyed while the pipe is still held open from outside. A destructor that waited for end
    // of file would take up to 30 seconds here and miss the 2 second bound.
    process.reset();
    EXPECT_LT(Clock::now() - destroyed, 2s);
    grandchildren.end(grandchild);
    std::cout << "exit reported " << took.count() << " ms after start with a grandchild holding the pipe" << std::endl;
}

// The grandchild still holds standard error when the reader's grace ends; its late write,
// set off by the test once the exit is reported (after the grace), must fail at once, while
// the console object lives on and no other console starts.
TEST_F(ConsoleProcess, AGrandchildWritingAfterTheGraceGetsAWriteErrorInsteadOfBlocking) {
    ThreadedProcess::Timing timing;
    timing.readerGrace = 300ms;
    // The event lets the test choose the moment of the write. A fixed delay in the grandchild
    // could fall before the end of the grace on a slow machine, when the reader would still take
    // the bytes.
    const test::NamedEvent lateWrite;
    ASSERT_TRUE(lateWrite.made());
    // 256 KiB, far beyond what the pipe buffers.
    auto process = start({"--grandchild-ms", "30000", "--grandchild-write-bytes", "262144", "--grandchild-write-on",
                          lateWrite.name(), "--stderr-bytes", "100", "--exit-code", "6"},
                         timing);
    ASSERT_TRUE(test::waitUntil([&] { return !records().empty() && records()[0].grandchild != 0; }, 10s));
    const DWORD grandchild = grandchildren.hold(records()[0]);
    ASSERT_TRUE(pumpUntil([&] { return !observer->exits.empty(); }, 15s)) << "the exit is reported after the grace";
    EXPECT_EQ(6, observer->exits[0].exitCode);
    EXPECT_EQ(pattern(100), observer->exits[0].errorOutput.value_or("")) << "the output read before the grace";
    // Asserted before the event is set, because a grandchild that had already gone could not
    // write, and the waits below would blame the pipe for it.
    ASSERT_TRUE(test::processRuns(grandchild)) << "the grandchild still holds the pipe";

    lateWrite.set();
    const auto writeSet = Clock::now();
    // Two steps: up to 3 seconds for the result of the write to appear in the record, then up to 1
    // second for the process to go. If the first fails, the second is not tried. Indexing the
    // record is allowed since the wait above found an entry.
    const bool ended = test::waitUntil([&] { return records()[0].grandchildWrite.has_value(); }, 3s) &&
                       test::waitUntil([&] { return !test::processRuns(grandchild); }, 1s);
    const auto endedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - writeSet);
    ASSERT_TRUE(ended) << "the grandchild is still blocked in its write " << endedAfter.count() << " ms after it began";
    const test::GrandchildWrite write = *records()[0].grandchildWrite;
    EXPECT_NE(0u, write.error) << "the write went through";
    // A full 262144 would mean that somebody still drained the pipe. A smaller count is accepted,
    // as part of the data may fit into the pipe's buffer before the failure.
    EXPECT_LT(write.written, 262144);
    EXPECT_LT(write.milliseconds, 1000) << "the failing write waited";
    EXPECT_LT(endedAfter, 1500ms);
    // This call also keeps the process object in use up to here, so the write error cannot be put
    // down to the object's destruction closing the pipe.
    EXPECT_FALSE(close(*process)) << "the console object was there all along";
    EXPECT_EQ(1u, records().size()) << "no other console started";
    std::cout << "grandchild's late write failed with error " << write.error << " after " << write.written
              << " bytes in " << write.milliseconds << " ms; grandchild gone " << endedAfter.count()
              << " ms after the write was set off" << std::endl;
}

// A caller that quits right after close() (as -close does) still runs the exit report: it is
// posted before close() returns, so the loop takes it before its WM_QUIT.
TEST_F(ConsoleProcess, CloseReturnsOnlyOnceTheEndIsPostedSoAQuitAfterItComesAfterTheReport) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // True if the console exits by itself, in which case close() must return false and the
        // exit code is the console's own 4 instead of the 0 of a termination.
        bool endsItself;
    };
    const std::vector<Case> cases{
        {"running console", {"--lifetime-ms", "-1", "--stderr-bytes", "10"}, false},
        {"running console whose grandchild holds the pipe", {"--lifetime-ms", "-1", "--grandchild-ms", "30000"}, false},
        {"ended console whose report waits for the grace", {"--grandchild-ms", "30000", "--exit-code", "4"}, true},
    };
    ThreadedProcess::Timing timing;
    // Long enough for close() to be called while the ended console's report is still held back by
    // the grandchild, which is the third case.
    timing.readerGrace = 700ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Consoles add to the same record file. Without the removal, records()[0] would still be
        // the console of the case before.
        std::filesystem::remove(record());
        auto heard = std::make_shared<RecordingObserver>();
        auto process = startFor(heard, c.args, timing);
        ASSERT_TRUE(test::waitUntil([&] { return !records().empty(); }, 10s));
        const DWORD grandchild = grandchildren.hold(records()[0]);
        if (c.endsItself) {
            // Waits for the process to end, not for its report, and pumps no messages. So the
            // close below meets a console that has exited but may not have been reported yet.
            ASSERT_TRUE(test::waitUntil([&] { return process->hasExited(); }, 10s));
        }
        EXPECT_EQ(!c.endsItself, close(*process));
        // Windows hands out WM_QUIT when no posted messages are left in the queue. An exit posted
        // before this line is therefore still dispatched by the loop, while one posted after the
        // loop has ended would be missed.
        PostQuitMessage(0);
        runUntilQuit();
        ASSERT_EQ(1u, heard->exits.size()) << "the loop quit before the console's end was heard";
        EXPECT_EQ(c.endsItself ? 4 : 0, heard->exits[0].exitCode);
        // The process goes before its grandchild, so in the cases that have one the object is
        // destroyed with the pipe still held.
        process.reset();
        if (grandchild != 0) {
            grandchildren.end(grandchild);
        }
    }
}

// The system may refuse to terminate a process that is still starting or already on its way
// out. close() asks again every 50 ms within its limit; only a refusal that lasts to the limit
// is raised, and it names the step and the system's error.
TEST_F(ConsoleProcess, ARefusedTerminationIsAskedAgainAndRaisedOnlyAtTheCloseLimit) {
    struct Case {
        const char* what;
        // How many of the first requests are refused. With 3, requests 1 to 3 fail and the fourth
        // is granted, so 4 are counted in all.
        int refusals; // -1: every time
    };
    const Case cases[] = {{"refused three times, then granted", 3}, {"refused every time", -1}};
    ThreadedProcess::Timing timing;
    // Room for some 30 requests at 50 ms apart. Three refusals cost about 150 ms and stay well
    // inside it; lasting refusal uses it up.
    timing.closeLimit = 1500ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(record());
        auto heard = std::make_shared<RecordingObserver>();
        // The replaced call below holds references to this counter and to the flag. Both are
        // declared before the process and so outlive it, including a termination that its
        // destructor may ask for.
        std::atomic<int> attempts{0};
        std::atomic<bool> refusing{true};
        ThreadedProcess::SystemCalls calls;
        calls.terminate = [&](HANDLE console, UINT exitCode) -> BOOL {
            const int attempt = ++attempts;
            if (refusing && (c.refusals < 0 || attempt <= c.refusals)) {
                // Set right before the return, as the real call would leave it: the exception's
                // code and the "error 5" in its text are taken from here.
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            return TerminateProcess(console, exitCode);
        };
        auto process = startFor(heard, {"--lifetime-ms", "-1"}, timing, calls);
        ASSERT_TRUE(test::waitUntil([&] { return !records().empty(); }, 10s));
        const DWORD pid = records()[0].pid;
        const bool refusedToTheEnd = c.refusals < 0;
        const auto before = Clock::now();
        bool raised = false;
        try {
            // Called directly and not through the fixture's close(), which would note a failure
            // for the exception that one of the two cases expects.
            EXPECT_TRUE(process->close());
        } catch (const Poco::SystemException& error) {
            raised = true;
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
            EXPECT_TRUE(refusedToTheEnd) << "raised after " << took.count() << " ms and " << attempts
                                         << " attempts: " << error.displayText();
            // Compared as a prefix up to the error number, because the system's own message that
            // follows depends on the language of Windows.
            EXPECT_EQ(0u, error.displayText().find("System exception: cannot kill process: " + std::to_string(pid) +
                                                   " (error 5: "))
                << error.displayText();
            EXPECT_EQ(ERROR_ACCESS_DENIED, error.code());
            EXPECT_GE(took, timing.closeLimit) << "raised before the limit";
            EXPECT_LT(took, timing.closeLimit + 3s);
            std::cout << "termination asked " << attempts << " times, raised after " << took.count() << " ms"
                      << std::endl;
        }
        if (refusedToTheEnd) {
            EXPECT_TRUE(raised) << "closed although every termination was refused";
            // Far fewer than the 30 or so that fit into the limit, so a slow machine does not fail
            // the test, yet enough to show that the request is repeated.
            EXPECT_GE(attempts.load(), 3) << "asked only " << attempts << " times";
            EXPECT_TRUE(test::processRuns(pid)) << "the refused console ended";
            // A refused close must not report an end, for the console still runs. The exit is
            // heard further down, after the termination has been granted.
            EXPECT_TRUE(heard->exits.empty());
        } else {
            EXPECT_EQ(c.refusals + 1, attempts.load());
        }
        // Granted from now on: a console still running ends with the next close.
        refusing = false;
        // In the first case the console is gone by now and this is skipped. In the second it shows
        // that a close that gave up can be called again on the same object.
        if (test::processRuns(pid)) {
            EXPECT_TRUE(close(*process));
        }
        EXPECT_FALSE(test::processRuns(pid));
        ASSERT_TRUE(pumpUntil([&] { return !heard->exits.empty(); }));
        EXPECT_EQ(0, heard->exits[0].exitCode) << "terminated by the tray";
    }
}

// A console whose threads cannot all be started is ended before the start's failure is raised,
// its termination asked again as close() asks it; one that still refuses at the close limit is
// named in the failure instead of running on unreported.
TEST_F(ConsoleProcess, AStartWhoseThreadsCannotAllBeMadeEndsTheConsoleOrSaysItStillRuns) {
    struct Case {
        const char* what;
        // Counts the threads in the order in which the constructor starts them, so 2 means that
        // the reader is already running when the monitor fails and has to be ended as well.
        int failingThread; // 1: the reader, 2: the monitor
        int refusals;      // -1: every time
    };
    const Case cases[] = {
        {"the reader cannot start", 1, 0},
        {"the monitor cannot start, the termination refused three times", 2, 3},
        {"the monitor cannot start, the termination refused to the limit", 2, -1},
    };
    ThreadedProcess::Timing timing;
    timing.closeLimit = 1500ms;
    const std::string command = toUtf8(test::fakeConsoleExe().wstring());
    // The whole text expected when the console could be ended. If it could not, the same text
    // comes first and the refused kill is added to it.
    const std::string failure = "System exception: Cannot start the threads for process: " + command +
                                " (C library error " + std::to_string(EAGAIN) + ": " +
                                std::generic_category().message(EAGAIN) + ")";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int started = 0;
        std::atomic<int> attempts{0};
        HANDLE console = nullptr; // a handle of the test's own, to see the console after the object is gone
        Clock::time_point firstAsked{}; // the limit runs from here; the console's start is not part of it
        ThreadedProcess::SystemCalls calls;
        calls.startThread = [&](std::function<void()> body) {
            if (++started == c.failingThread) {
                // The same type of exception that std::thread throws when the system has no thread
                // to give, so the constructor takes its real failure path.
                throw std::system_error(EAGAIN, std::generic_category());
            }
            return std::thread(std::move(body));
        };
        calls.terminate = [&](HANDLE process, UINT exitCode) -> BOOL {
            // Copied at the first request, the one moment when the test sees the console's handle.
            // The object closes its own handle; the copy stays valid after that and also keeps the
            // pid from going to another process while the checks run.
            if (console == nullptr) {
                DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &console, 0, FALSE,
                                DUPLICATE_SAME_ACCESS);
            }
            const int attempt = ++attempts;
            if (attempt == 1) {
                firstAsked = Clock::now();
            }
            if (c.refusals < 0 || attempt <= c.refusals) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            return TerminateProcess(process, exitCode);
        };
        std::string raised;
        const auto before = Clock::now();
        try {
            // Built directly, since the exception is expected here. As the constructor throws, no
            // destructor runs for the object, and ending the console is up to the constructor
            // itself.
            ThreadedProcess process(executor, observer, command, {"--lifetime-ms", "-1"},
                                    toUtf8(folder.path().wstring()), timing, calls);
            ADD_FAILURE() << "started";
        } catch (const Poco::SystemException& error) {
            raised = error.displayText();
            EXPECT_EQ(EAGAIN, error.code());
        }
        const auto end = Clock::now();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(end - before);
        ASSERT_NE(nullptr, console) << "no termination was asked";
        const DWORD pid = GetProcessId(console);
        if (c.refusals < 0) {
            const std::string stillRuns =
                failure + "; the console still runs: cannot kill process: " + std::to_string(pid) + " (error 5: ";
            EXPECT_EQ(0u, raised.find(stillRuns)) << raised;
            // A wait of 0 ms merely asks for the state: WAIT_TIMEOUT says that the process still
            // runs, WAIT_OBJECT_0 that it has ended.
            EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(console, 0)) << "the refused console ended";
            EXPECT_GE(took, timing.closeLimit) << "given up before the limit";
            // The upper bound is taken from the first request, so a slow launch does not count
            // against it. The lower bound above may include the launch, which can only make that
            // time longer.
            EXPECT_LT(end - firstAsked, timing.closeLimit + 3s);
            EXPECT_GE(attempts.load(), 3) << "asked only " << attempts << " times";
            // The object that started this console is gone and its requests were refused, so the
            // test ends it with the real call through its own handle.
            TerminateProcess(console, 1);
            WaitForSingleObject(console, 5000);
        } else {
            EXPECT_EQ(failure, raised);
            // Looked at without waiting: the console must have ended by the time the exception
            // reaches the caller, not some time later.
            EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(console, 0))
                << "the console runs on after the failure was raised";
            EXPECT_EQ(c.refusals + 1, attempts.load());
        }
        std::cout << c.what << ": termination asked " << attempts << " times, failure raised after " << took.count()
                  << " ms: " << raised << std::endl;
        CloseHandle(console);
        // Runs whatever may have been posted, so that a start wrongly announced for a failed
        // launch would show in the count.
        test::pumpPending();
        EXPECT_EQ(0, observer->started);
    }
}

// The guard ends the grandchild its record names by the id together with the creation time
// recorded for it. A process that has the recorded id but was created at another time (the
// grandchild ended and its id went to another process) is left alone.
TEST_F(ConsoleProcess, TheGrandchildGuardEndsOnlyTheProcessItsRecordNames) {
    struct Case {
        const char* what;
        unsigned long long createdOffset; // added to the process's creation time in the record
        bool ended;
    };
    // An offset of 1 is the smallest possible difference in the creation time. The id still
    // matches, so a guard that went by the id alone would end the process in both cases.
    const Case cases[] = {{"the recorded grandchild", 0, true}, {"another process that has the recorded id", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fake console this test starts and holds itself.
        struct Bystander {
            PROCESS_INFORMATION info{};
            // Ends the process also when an assertion leaves the test early or the guard, as
            // expected in the second case, lets it live. Without a successful start the handle is
            // null and nothing is done.
            ~Bystander() {
                if (info.hProcess) {
                    TerminateProcess(info.hProcess, 1);
                    WaitForSingleObject(info.hProcess, 5000);
                    CloseHandle(info.hProcess);
                    CloseHandle(info.hThread);
                }
            }
        } bystander;
        // Quoted because the program's path may contain blanks. The text is kept in a variable of
        // its own because CreateProcessW may write into the command line it is given.
        std::wstring line = L"\"" + test::fakeConsoleExe().wstring() + L"\" --lifetime-ms -1";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &bystander.info))
            << GetLastError();
        const std::filesystem::path planted = folder.path() / L"planted.txt";
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the guard below reads it.
        std::ofstream(planted, std::ios::binary)
            << "start pid=1\ngrandchild=" << bystander.info.dwProcessId
            << "\ngrandchild-created=" << test::processCreated(bystander.info.hProcess) + c.createdOffset << "\n";
        { test::GrandchildGuard guard{planted}; }
        EXPECT_EQ(c.ended, WaitForSingleObject(bystander.info.hProcess, 0) == WAIT_OBJECT_0)
            << (c.ended ? "the recorded grandchild was left running" : "a process that only has the recorded id was ended");
    }
}

TEST_F(ConsoleProcess, DestroyingItClosesARunningConsoleWithinBoundedTime) {
    auto process = start({"--lifetime-ms", "-1"});
    ASSERT_TRUE(test::waitUntil([&] { return !records().empty(); }, 10s));
    const DWORD pid = records()[0].pid;
    const auto before = Clock::now();
    // No close() comes first: the destructor has to end the console itself. The bound of 6 seconds
    // leaves it time for the kill and for its threads to end.
    process.reset();
    EXPECT_LT(Clock::now() - before, 6s);
    EXPECT_FALSE(test::processRuns(pid));
}

TEST_F(ConsoleProcess, DestroyingItNeverThrowsNorWaitsWithoutBoundWhenTheCloseGivesUp) {
    // No time at all for the end after the kill: the close gives up at once (or finds the
    // console already gone); the destruction must still end and take both threads with it.
    ThreadedProcess::Timing timing;
    timing.closeLimit = std::chrono::milliseconds(0);
    auto process = start({"--lifetime-ms", "-1"}, timing);
    ASSERT_TRUE(test::waitUntil([&] { return !records().empty(); }, 10s));
    const DWORD pid = records()[0].pid;
    // A destructor cannot raise the failed close to its caller, so the failure goes to standard
    // error, which is captured here to check its wording.
    test::StreamCapture err(std::cerr);
    const auto before = Clock::now();
    EXPECT_NO_THROW(process.reset());
    EXPECT_LT(Clock::now() - before, 3s);
    // Polled, because with a limit of 0 the destructor does not wait for the kill to take effect
    // and the process may outlast the object for a moment.
    EXPECT_TRUE(test::waitUntil([&] { return !test::processRuns(pid); }, 5s)) << "the kill itself went out";
    // Both outcomes are allowed. If the console was gone in time there is nothing to report; if
    // text was written, it must be the timeout.
    if (!err.text().empty()) {
        EXPECT_NE(std::string::npos, err.text().find("Timed out while waiting Failed to kill UI process within "
                                                     "permitted time"))
            << err.text();
    }
}

// The console object hears its console only while it lives: the process holds it weakly, and
// what is posted for it after it is gone is dropped. Beside it, a console whose observer
// lives shows that the same notifications do arrive.
TEST_F(ConsoleProcess, NotificationsForAGoneObserverAreDropped) {
    struct CountingObserver final : UiProcess::Observer {
        explicit CountingObserver(int& heard) : heard(heard) {}
        void onFocused() override { ++heard; }
        void onStarted() override { ++heard; }
        void onExited(const UiProcess::ExitResult&) override { ++heard; }
        // A reference to a counter in the test, since the observer itself is gone by the time the
        // count is read.
        int& heard;
    };
    int heardByGone = 0;
    auto gone = std::make_shared<CountingObserver>(heardByGone);
    const std::weak_ptr<CountingObserver> goneWatch = gone;
    auto forGone = startFor(gone, {"--exit-code", "2"});
    auto forLiving = start({"--exit-code", "2"});
    // The test has not pumped a message since the launches, so what was posted for this observer
    // is still waiting in the queue and meets an observer that no longer exists.
    gone.reset();
    EXPECT_TRUE(goneWatch.expired()) << "the console process keeps its observer alive";
    ASSERT_TRUE(test::waitUntil([&] { return forGone->hasExited() && forLiving->hasExited(); }, 10s));
    // Destroying joins the monitors: both have posted all they had to post.
    forGone.reset();
    forLiving.reset();
    // The living observer still hears its console although the process object has been destroyed:
    // delivery depends on the observer being alive, not on the process.
    ASSERT_TRUE(pumpUntil([&] { return !observer->exits.empty(); }));
    // One more round after the expected exit, so a late call to the gone observer would be counted
    // before the check for 0.
    test::pumpPending();
    EXPECT_EQ(1, observer->started);
    EXPECT_EQ(2, observer->exits[0].exitCode);
    EXPECT_EQ(0, heardByGone) << "a gone observer was called";
}

TEST_F(ConsoleProcess, AProgramThatCannotStartRaisesAndStartsNoThread) {
    try {
        // The constructor itself must raise the failure, so it is called without the fixture's
        // helper, which would count the expected exception as a failed test.
        ThreadedProcess process(executor, observer, toUtf8((folder.path() / L"missing.exe").wstring()), {},
                                toUtf8(folder.path().wstring()));
        FAIL() << "started";
    } catch (const Poco::SystemException& error) {
        // The step, the command and the system's error, in the display text alone.
        const std::string command = toUtf8((folder.path() / L"missing.exe").wstring());
        EXPECT_EQ(0u, error.displayText().find("System exception: Cannot launch process: " + command + " (error 2: "))
            << error.displayText();
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, error.code());
    }
    test::pumpPending();
    EXPECT_EQ(0, observer->started);
}

// The one console object of the tray, over a real installation whose Java runtime is the fake.
class ConsoleObject : public ConsoleProcess {
protected:
    struct InstallPath final : QorApplicationConfig::InstallPathSupplier {
        explicit InstallPath(Poco::Path path) : path(std::move(path)) {}
        Poco::Path installPath() const override { return path; }
        Poco::Path path;
    };
    // The setting can be changed between launches of the same console object, which shows that it
    // is read anew at a launch and not kept from the first one.
    struct Memory final : UiMemoryConfig {
        int memory() const override { return setting; }
        int defaultMemory() const override { return 1024; }
        int setting = 1024;
    };
    struct Messages {
        void onMessage(types::NotificationLevel level, std::string text) {
            received.emplace_back(level, std::move(text));
        }
        std::vector<std::pair<types::NotificationLevel, std::string>> received;
    };
    // A fixed machine size in place of the real one, so the heap arguments expected below hold on
    // whatever computer runs the tests.
    static int sixteenGigabytes() { return 16384; }

    ConsoleObject() {
        // The blanks in the name make the launch depend on correct quoting: without it the paths
        // would reach the console split into several arguments.
        installFolder = folder.path() / L"inst with blanks";
        javaw = test::installFakeConsole(installFolder);
        config = std::make_shared<ConfigImpl>(InstallPath(Poco::Path(toUtf8(installFolder.wstring()))));
        // The members with initialisers, such as the memory setting and the environment, are ready
        // before this body runs. The process needs the configuration, which is why it is made
        // after it.
        process = std::make_shared<QorUiProcessFactory::Process>(executor, config, memory, &sixteenGigabytes,
                                                                 ThreadedProcess::Timing{});
        process->addObserver(observer);
    }

    std::filesystem::path installFolder;
    std::filesystem::path javaw;
    std::shared_ptr<ConfigImpl> config;
    std::shared_ptr<Memory> memory = std::make_shared<Memory>();
    std::shared_ptr<Messages> messages = std::make_shared<Messages>();
    // These launches have their command line under test, so it cannot carry the fake console's own
    // options. The record file and the endless lifetime are handed over through the environment
    // instead, which the console inherits.
    test::ScopedEnvironment recordTo{L"FAKE_CONSOLE_RECORD", record().wstring()};
    test::ScopedEnvironment lifetime{L"FAKE_CONSOLE_LIFETIME_MS", L"-1"};
    // Declared last and so destroyed first: a console still running at the end of a test is closed
    // while the configuration, the window and the temporary folder are still there.
    std::shared_ptr<QorUiProcessFactory::Process> process;
};

TEST_F(ConsoleObject, StartsTheConsoleWithItsCommandLineInTheInstallationFolder) {
    struct Case {
        int setting;
        std::string heapArgument;
        std::optional<std::string> warning;
    };
    // With 16384 MB, 4096 is below the bound of 14745 and passes unchanged, 15000 is above it and
    // becomes 8192 with a warning, and 0 and -7 fall back to the default of 1024.
    const std::vector<Case> cases{
        {4096, "-Xmx4096m", std::nullopt},
        {15000, "-Xmx8192m",
         "Memory usage for the Backup Client was limited to 8192MB. Please decrease the memory setting in the "
         "Backup Client options dialog"},
        {0, "-Xmx1024m", std::nullopt},
        {-7, "-Xmx1024m", std::nullopt},
    };
    using Subject = Messages;
    process->subscribe(functional::makeUiCmd(executor, messages, &Subject::onMessage));
    const std::string folderText = toUtf8(installFolder.wstring());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.heapArgument);
        memory->setting = c.setting;
        messages->received.clear();
        process->launchOrFocus();
        ASSERT_TRUE(process->isRunning());
        // The record file is not removed between rounds, so round i adds entry i. A console
        // started twice, or not at all, would break the count.
        ASSERT_TRUE(test::waitUntil([&] { return records().size() == i + 1; }, 10s));
        const auto record = records()[i];
        EXPECT_EQ(record.pid, process->processId());
        const std::vector<std::string> expected{toUtf8(javaw.wstring()),
                                                c.heapArgument,
                                                "-Dsun.net.inetaddr.ttl=300",
                                                "-splash:" + folderText + "\\brand\\images\\splash.gif",
                                                "-classpath",
                                                folderText + "\\lib\\*",
                                                "-Dcom.vantrel.guiSecurityPolicy.disable=true",
                                                "com.tobrin.agentconsole.boot.GuiMain"};
        EXPECT_EQ(expected, record.args);
        // Compares just the beginning, as long as the installation folder's path, so a folder
        // below it would pass too.
        EXPECT_EQ(folderText, record.workingFolder.substr(0, folderText.size()));
        // Pumping until the start is heard also delivers a warning posted before it, so the
        // messages can be checked straight afterwards, including that there are none.
        ASSERT_TRUE(pumpUntil([&] { return observer->started == static_cast<int>(i + 1); }));
        if (c.warning) {
            ASSERT_EQ(1u, messages->received.size());
            EXPECT_EQ(types::NotificationLevel::Warning, messages->received[0].first);
            EXPECT_EQ(*c.warning, messages->received[0].second);
        } else {
            EXPECT_TRUE(messages->received.empty());
        }
        EXPECT_TRUE(close(*process));
        ASSERT_TRUE(pumpUntil([&] { return observer->exits.size() == i + 1; }));
        EXPECT_FALSE(process->isRunning());
        // A second close finds nothing to end. The object must be back in its idle state here, or
        // the next round's launchOrFocus() would try to focus instead of launching.
        EXPECT_FALSE(close(*process));
    }
}

TEST_F(ConsoleObject, FocusOfAConsoleWithoutAVisibleWindowFailsAndStartsNoSecondConsole) {
    process->launchOrFocus();
    ASSERT_TRUE(test::waitUntil([&] { return records().size() == 1; }, 10s));
    try {
        // The first console is running, so this call takes the focus path. The fake has no window
        // to be found, and the failure must reach the caller instead of being covered by a new
        // launch.
        process->launchOrFocus();
        FAIL() << "no window to focus";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("QorUiProcessFactory::Process: Error: Could not find window handle for launched process",
                     error.what());
    }
    // Time for a second console, had one been started by mistake, to write its record; checked at
    // once, the count would still be 1.
    Sleep(300);
    EXPECT_EQ(1u, records().size());
    EXPECT_FALSE(process->hasFocus());
}

TEST_F(ConsoleObject, AFailedLaunchIsAnErrorMessageOrAnErrorLine) {
    std::filesystem::remove(javaw);
    std::filesystem::create_directories(javaw);  // a folder of that name cannot be started
    {
        test::StreamCapture err(std::cerr);
        // Nobody has subscribed yet, so the failure goes to standard error with a prefix that
        // names the failed launch. With a subscriber, below, the same failure arrives as an Error
        // message without that prefix.
        process->launchConsole();
        EXPECT_EQ(0u, err.text().find("Could not launch QOR UI: System exception: Cannot launch process: "))
            << err.text();
    }
    process->subscribe(functional::makeUiCmd(executor, messages, &Messages::onMessage));
    process->launchConsole();
    // The message comes through the executor, so it is not there when launchConsole() returns and
    // needs the pump.
    ASSERT_TRUE(pumpUntil([&] { return !messages->received.empty(); }));
    EXPECT_EQ(types::NotificationLevel::Error, messages->received[0].first);
    EXPECT_EQ(0u, messages->received[0].second.find("System exception: Cannot launch process: "));
    EXPECT_FALSE(process->isRunning());
    EXPECT_EQ(0, observer->started);
}

TEST_F(ConsoleObject, DestroyingTheObjectClosesTheConsole) {
    process->launchOrFocus();
    ASSERT_TRUE(test::waitUntil([&] { return records().size() == 1; }, 10s));
    const DWORD pid = records()[0].pid;
    // A weak reference does not prolong the object's life, so after the reset it tells whether
    // somebody else, such as a thread of the console, still holds the object.
    std::weak_ptr<QorUiProcessFactory::Process> weak = process;
    process.reset();
    EXPECT_TRUE(weak.expired()) << "its console threads do not keep it alive";
    EXPECT_FALSE(test::processRuns(pid));
    // Runs what may still be queued. The observer is alive, so the empty list shows that the
    // report ended with the console object and not for want of a listener.
    test::pumpPending();
    EXPECT_TRUE(observer->exits.empty()) << "the end of a console whose object is gone is not reported";
}

} // namespace
} // namespace tray
