/*
 * Runs queued commands one after another on a worker thread. The mutex guards the queue and both
 * flags; callers append and the worker takes from the front. Construction and destruction wait for
 * the worker to change inService_.
 */
#include "functional/ThreadCmdExecutor.h"

#include "errors/Checks.h"
#include "errors/ErrUtils.h"

namespace tray {

ThreadCmdExecutor::ThreadCmdExecutor() {
    worker_ = std::thread([this] { workerLoop(); });
    std::unique_lock<std::mutex> lock(mutex_);
    workCondition_.wait(lock, [this] { return inService_; });
}

ThreadCmdExecutor::~ThreadCmdExecutor() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep.
        stop_ = true;
    }
    workCondition_.notify_all();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stoppedCondition_.wait(lock, [this] { return !inService_; });
    }
    worker_.join();
}

void ThreadCmdExecutor::execute(std::unique_ptr<functional::ExecutableCmd>& command) {
    bool wasEmpty;
    {
        // Read under the mutex: the flag is written by the worker.
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked before the move, so a refused command is still in the caller's pointer.
        if (!inService_ || stop_) {
            requireTrue("ThreadCmdExecutor", "inService_");
        }
        wasEmpty = queue_.empty();
        queue_.push_back(std::move(command));
    }
    // The worker sleeps only on an empty queue, so later additions need no signal.
    if (wasEmpty) {
        workCondition_.notify_all();
    }
}

void ThreadCmdExecutor::workerLoop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inService_ = true;
    }
    workCondition_.notify_all();

    for (;;) {
        std::unique_ptr<functional::ExecutableCmd> command;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workCondition_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Tested before the queue, so stopping wins over waiting commands.
            if (stop_) {
                inService_ = false;
                break;
            }
            command = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the mutex, so a command may itself queue more work.
        invokeGuarded([&command] { command->execute(); });
    }
    stoppedCondition_.notify_all();
}

} // namespace tray
