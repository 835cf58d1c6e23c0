#include "process/ThreadedProcess.h"

#include "errors/Checks.h"
#include "errors/ErrUtils.h"
#include "process/StepFailure.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace tray {
namespace {

constexpr DWORD kReadChunk = 8192;
// How long a closer waits for the end before it asks again when a termination was refused.
constexpr std::chrono::milliseconds kKillRetryInterval{50};

KernelHandle stopEventFor(const std::string& command) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        raiseStepFailure("Cannot create the stop event for process", command, GetLastError());
    }
    return KernelHandle(event);
}

} // namespace

ThreadedProcess::ThreadedProcess(functional::CmdExecutor& executor,
                                 const std::shared_ptr<UiProcess::Observer>& observer, const std::string& command,
                                 const std::vector<std::string>& args, const std::string& initialDirectory,
                                 Timing timing, SystemCalls calls)
    : executor_(executor),
      observer_(observer),
      observerObject_(observer.get()),
      timing_(timing),
      calls_(std::move(calls)),
      stopEvent_(stopEventFor(command)),
      process_(TrayProcess::launch(command, args, initialDirectory, nullptr, nullptr, &errorPipe_)),
      readerFinished_(readerDone_.get_future()) {
    try {
        reader_ = calls_.startThread([this] { readErrorOutput(); });
        monitor_ = calls_.startThread([this] { monitor(); });
    } catch (const std::system_error& error) {
        const std::string stillRuns = abandonStart();
        raiseThreadStartFailure("Cannot start the threads for process", command, error,
                                stillRuns.empty() ? std::string() : "the console still runs: " + stillRuns);
    } catch (...) {
        // Not a thread's own failure (the memory for one): the failure travels on as it is,
        // so a console left running can only be told here.
        if (const std::string stillRuns = abandonStart(); !stillRuns.empty()) {
            std::cerr << "Could not end the UI process " << process_.id() << " after a failed start: " << stillRuns
                      << std::endl;
        }
        throw;
    }
}

std::string ThreadedProcess::abandonStart() {
    SetEvent(stopEvent_.get());
    const auto deadline = std::chrono::steady_clock::now() + timing_.closeLimit;
    std::string stillRuns;
    {
        // No monitor runs to see the end: each refusal is asked again after its interval,
        // and only the refusal that lasts to the limit stands.
        std::unique_lock<std::mutex> lock(mutex_);
        try {
            killBefore(deadline, lock);
        } catch (const Poco::Exception& error) {
            stillRuns = error.message();
        }
    }
    if (stillRuns.empty()) {
        // A granted termination only sets the end going; the handle closes with this object,
        // so the end is seen here or never.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const DWORD waitMs = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        const DWORD waited = WaitForSingleObject(process_.nativeHandle(), waitMs);
        if (waited == WAIT_TIMEOUT) {
            stillRuns = "process " + std::to_string(process_.id()) + " was terminated but had not ended within " +
                        std::to_string(timing_.closeLimit.count()) + " ms";
        } else if (waited != WAIT_OBJECT_0) {
            stillRuns = "the end of process " + std::to_string(process_.id()) +
                        " could not be awaited (error " + std::to_string(GetLastError()) + ")";
        }
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    return stillRuns;
}

ThreadedProcess::~ThreadedProcess() {
    try {
        // Only the end itself: the stop below cuts the reader's grace short, and what the
        // monitor then posts has no one left to wait for it.
        killAndAwait(processHasExited_);
    } catch (const Poco::Exception& error) {
        std::cerr << "Could not close the UI process " << process_.id() << ": " << error.displayText() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "Could not close the UI process " << process_.id() << ": " << error.what() << std::endl;
    }
    // Whatever the close did, neither thread may wait any longer: the console's notifications
    // have no one left to hear them.
    SetEvent(stopEvent_.get());
    if (monitor_.joinable()) {
        monitor_.join();
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool ThreadedProcess::close() {
    // Also an ended console's report may still be on its way (the reader's grace): what the
    // caller does next, such as quitting the tray, must come after the report.
    return killAndAwait(exitReported_);
}

bool ThreadedProcess::killAndAwait(const std::atomic<bool>& done) {
    const auto deadline = std::chrono::steady_clock::now() + timing_.closeLimit;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool running = !processHasExited_.load();
    if (running) {
        killBefore(deadline, lock);
    }
    if (!exitedCondition_.wait_until(lock, deadline, [&done] { return done.load(); })) {
        throw std::runtime_error("Timed out while waiting Failed to kill UI process within permitted time");
    }
    if (!processHasExited_.load()) {
        requireTrue("UiProcess", "processHasExited_");
    }
    return running;
}

void ThreadedProcess::killBefore(std::chrono::steady_clock::time_point deadline, std::unique_lock<std::mutex>& lock) {
    for (;;) {
        try {
            process_.kill(calls_.terminate);
            return;
        } catch (const Poco::SystemException&) {
            // Refused while the console still runs (Windows refuses a process that is still
            // starting or already on its way out): asked again until the deadline, unless
            // the monitor sees the end first.
            if (std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
        }
        const auto retry = std::min(std::chrono::steady_clock::now() + kKillRetryInterval, deadline);
        if (exitedCondition_.wait_until(lock, retry, [this] { return processHasExited_.load(); })) {
            return;
        }
    }
}

void ThreadedProcess::readErrorOutput() {
    // However the reader stops, its end of the pipe goes with it. Nobody else reads the pipe:
    // left open, it would take the console's writes until its buffer is full and then block
    // them, and the console would never end. Closed, every later write of the console or of
    // a grandchild that inherited standard error fails at once.
    struct Finish {
        ThreadedProcess& process;
        ~Finish() {
            process.errorPipe_.closeReadEnd();
            process.readerDone_.set_value();
        }
    } finish{*this};

    // Without its event the reader cannot wait: the console's error output is then lost.
    KernelHandle readEvent(calls_.createReadEvent());
    if (!readEvent) {
        return;
    }
    std::vector<char> chunk(kReadChunk);
    bool copied = false;
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = readEvent.get();
        ResetEvent(readEvent.get());
        DWORD received = 0;
        if (!ReadFile(errorPipe_.readEnd(), chunk.data(), kReadChunk, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            break; // ERROR_BROKEN_PIPE: every writer has closed its end
        }
        const HANDLE waits[] = {readEvent.get(), stopEvent_.get()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIo(errorPipe_.readEnd());
            if (GetOverlappedResult(errorPipe_.readEnd(), &overlapped, &received, TRUE) && received > 0) {
                errorOutput_.write(chunk.data(), received);
                copied = true;
            }
            break;
        }
        if (!GetOverlappedResult(errorPipe_.readEnd(), &overlapped, &received, FALSE)) {
            break;
        }
        if (received > 0) {
            errorOutput_.write(chunk.data(), received);
            copied = true;
        }
    }
    if (copied) {
        errorOutput_.flush();
    }
}

int ThreadedProcess::awaitExitCode() {
    const HANDLE waits[] = {process_.nativeHandle(), stopEvent_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        throw std::runtime_error("Stopped waiting for the UI process " + std::to_string(process_.id()));
    }
    try {
        return process_.wait();
    } catch (const Poco::SystemException& error) {
        // (The process handle stays open until this object goes, so the tray's own kill never
        // makes the wait fail.)
        throw waitFailure(error);
    }
}

void ThreadedProcess::setAndWake(std::atomic<bool>& flag) {
    {
        // Taken so that a closer between its check and its wait cannot miss the signal.
        std::lock_guard<std::mutex> lock(mutex_);
        flag.store(true);
    }
    exitedCondition_.notify_all();
}

void ThreadedProcess::monitor() {
    // Whatever happens below, a closer waiting for the report is let go.
    struct ReportedSignal {
        ThreadedProcess& process;
        ~ReportedSignal() { process.setAndWake(process.exitReported_); }
    } reportedSignal{*this};

    post(&UiProcess::Observer::onStarted);
    const int exitCode = ErrUtils::runGuarded<int>([this] { return awaitExitCode(); }, -1,
                                                   ErrUtils::LogStreamSupplier::createStderrStreamSupplier());
    setAndWake(processHasExited_);

    if (readerFinished_.wait_for(timing_.readerGrace) != std::future_status::ready) {
        SetEvent(stopEvent_.get());
    }
    reader_.join();
    std::string errorText = errorOutput_.drain();
    UiProcess::ExitResult result;
    result.exitCode = exitCode;
    if (!errorText.empty()) {
        result.errorOutput = std::move(errorText);
    }
    postExited(std::move(result));
}

void ThreadedProcess::post(void (UiProcess::Observer::*member)()) {
    UiProcess::Observer* const observer = observerObject_;
    std::unique_ptr<functional::ExecutableCmd> command =
        std::make_unique<functional::BoundCmd<UiProcess::Observer>>(observer_, [observer, member] {
            (observer->*member)();
        });
    executor_.execute(command);
}

void ThreadedProcess::postExited(UiProcess::ExitResult result) {
    UiProcess::Observer* const observer = observerObject_;
    std::unique_ptr<functional::ExecutableCmd> command = std::make_unique<functional::BoundCmd<UiProcess::Observer>>(
        observer_, [observer, result = std::move(result)] { observer->onExited(result); });
    executor_.execute(command);
}

} // namespace tray
