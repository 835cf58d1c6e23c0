#pragma once

#include "functional/CmdExecutor.h"

#include <deque>
#include <memory>

namespace tray::test {

// Keeps every command until the test runs the queue, as the UI thread would later.
class QueueingExecutor final : public functional::CmdExecutor {
public:
    using functional::CmdExecutor::execute;
    void execute(std::unique_ptr<functional::ExecutableCmd>& command) override {
        queue_.push_back(std::move(command));
    }

    // Runs the queued commands, including those they queue, in order.
    void runAll() {
        while (!queue_.empty()) {
            auto command = std::move(queue_.front());
            queue_.pop_front();
            command->execute();
        }
    }
    std::size_t pending() const { return queue_.size(); }

private:
    std::deque<std::unique_ptr<functional::ExecutableCmd>> queue_;
};

} // namespace tray::test
