#pragma once

#include "functional/CmdExecutor.h"
#include "process/CircularOutputStream.h"
#include "process/KernelHandle.h"
#include "process/TrayProcess.h"
#include "process/UiProcess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tray {

// One launched console and its two threads: a reader that keeps the last 16384 bytes of
// the console's standard error, and a monitor that waits for its end. The monitor tells
// the observer through the executor, holding the observer only weakly, so the console
// object that owns this one is never kept alive by it. The executor must queue what it is
// given for another thread (the UI thread): the monitor never runs the observer itself, so
// this object is never destroyed on its own monitor thread.
class ThreadedProcess {
public:
    static constexpr std::size_t kErrorOutputCapacity = 16384;

    struct Timing {
        // How long close() waits for the end and its report after the kill.
        std::chrono::milliseconds closeLimit{5000};
        // How long the monitor lets the reader finish once the console has ended. A
        // grandchild that inherited standard error may keep the pipe open: after the grace
        // the tray closes its end, and the grandchild's writes fail instead of blocking.
        std::chrono::milliseconds readerGrace{2000};
    };

    // The system calls through which the console is read and ended, as the system makes them
    // unless a test stands in for one to make it fail.
    struct SystemCalls {
        // The reader's wait event; null, with the thread's last error, when it cannot be made.
        std::function<HANDLE()> createReadEvent = [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr); };
        TrayProcess::Terminate terminate = &TerminateProcess;
        // Starts one of the console's two threads, the reader and then the monitor; raises
        // std::system_error when it cannot, as std::thread does.
        std::function<std::thread(std::function<void()>)> startThread = [](std::function<void()> body) {
            return std::thread(std::move(body));
        };
    };

    // Starts the console; raises what TrayProcess::launch raises, "Cannot create the stop
    // event for process" or "Cannot start the threads for process" (each a
    // Poco::SystemException with the command and the system's or the C library's error), and
    // then nothing runs: a console whose threads could not be started is ended first, its
    // termination asked again as close() does until the close limit. Should it still run
    // then, the text of "Cannot start the threads for process" ends with "; the console
    // still runs: " and why.
    ThreadedProcess(functional::CmdExecutor& executor, const std::shared_ptr<UiProcess::Observer>& observer,
                    const std::string& command, const std::vector<std::string>& args,
                    const std::string& initialDirectory, Timing timing, SystemCalls calls);
    ThreadedProcess(functional::CmdExecutor& executor, const std::shared_ptr<UiProcess::Observer>& observer,
                    const std::string& command, const std::vector<std::string>& args,
                    const std::string& initialDirectory, Timing timing)
        : ThreadedProcess(executor, observer, command, args, initialDirectory, timing, SystemCalls{}) {}
    ThreadedProcess(functional::CmdExecutor& executor, const std::shared_ptr<UiProcess::Observer>& observer,
                    const std::string& command, const std::vector<std::string>& args,
                    const std::string& initialDirectory)
        : ThreadedProcess(executor, observer, command, args, initialDirectory, Timing{}, SystemCalls{}) {}
    // Closes a running console and joins both threads, within bounded time; never throws.
    ~ThreadedProcess();

    ThreadedProcess(const ThreadedProcess&) = delete;
    ThreadedProcess& operator=(const ThreadedProcess&) = delete;

    // Kills a running console and returns once its end has been posted to the observer.
    // False when it had ended already (it still waits for that report). A termination the
    // system refuses while the console runs is asked again until the close limit; raises
    // "cannot kill process" (with the process id and the system's error) when it is still
    // refused then, or the runtime error "Timed out while waiting Failed to kill UI process
    // within permitted time" when the end does not come within the limit.
    bool close();
    bool hasExited() const { return processHasExited_.load(); }
    std::uint32_t processId() const { return process_.id(); }

private:
    // A start whose threads could not all be made: the console is killed and its end awaited
    // within the close limit, and a started reader is joined. Empty when the console is gone;
    // else why it still runs.
    std::string abandonStart();
    // Kills a running console, then waits until `done` holds, within the close limit.
    bool killAndAwait(const std::atomic<bool>& done);
    // Terminates the console, asking again while the system refuses and the console has not
    // ended, until the deadline; the lock (on mutex_) is released between the tries.
    void killBefore(std::chrono::steady_clock::time_point deadline, std::unique_lock<std::mutex>& lock);
    // Sets the flag and wakes a closer waiting on it.
    void setAndWake(std::atomic<bool>& flag);
    void readErrorOutput();
    void monitor();
    int awaitExitCode();
    void post(void (UiProcess::Observer::*member)());
    void postExited(UiProcess::ExitResult result);

    functional::CmdExecutor& executor_;
    std::weak_ptr<UiProcess::Observer> observer_;
    UiProcess::Observer* const observerObject_;
    const Timing timing_;
    const SystemCalls calls_;
    // Set when the threads must stop waiting: the console outlived its kill, or a
    // grandchild holds the error pipe.
    KernelHandle stopEvent_;
    TrayProcess::Pipe errorPipe_;
    TrayProcess::Handle process_;
    CircularOutputStream<char, kErrorOutputCapacity> errorOutput_;
    std::promise<void> readerDone_;
    std::future<void> readerFinished_;
    std::mutex mutex_;
    std::condition_variable exitedCondition_;
    std::atomic<bool> processHasExited_{false};
    // Set by the monitor once the end was posted to the observer, or it gave up.
    std::atomic<bool> exitReported_{false};
    std::thread reader_;
    std::thread monitor_;
};

} // namespace tray
