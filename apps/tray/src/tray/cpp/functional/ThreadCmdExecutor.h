#pragma once

#include "functional/CmdExecutor.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tray {

// Runs commands in order on one worker thread of its own. Destruction lets the running
// command finish and destroys the queued ones unrun.
class ThreadCmdExecutor final : public functional::CmdExecutor {
public:
    // Returns once the worker is in service.
    ThreadCmdExecutor();
    ~ThreadCmdExecutor() override;

    ThreadCmdExecutor(const ThreadCmdExecutor&) = delete;
    ThreadCmdExecutor& operator=(const ThreadCmdExecutor&) = delete;

    using functional::CmdExecutor::execute;
    // Any thread. Raises "ThreadCmdExecutor: (inService_) did not evaluate to true" once
    // the worker has stopped; the command then stays with the caller.
    void execute(std::unique_ptr<functional::ExecutableCmd>& command) override;

private:
    void workerLoop();

    std::mutex mutex_;
    std::condition_variable workCondition_;
    std::condition_variable stoppedCondition_;
    std::deque<std::unique_ptr<functional::ExecutableCmd>> queue_;
    bool inService_ = false;
    bool stop_ = false;
    std::thread worker_;
};

} // namespace tray
