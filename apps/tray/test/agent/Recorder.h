#pragma once

#include "functional/Cmd.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tray::test {

// A command that records each call, for tests; the calls may come from any thread.
template <class... Args>
class Recorder final : public functional::Cmd<void(Args...)> {
public:
    using Call = std::tuple<std::decay_t<Args>...>;

    void operator()(Args... args) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(args...);
        ++count_;
        changed_.notify_all();
    }
    bool isValid() const override { return true; }

    // The oldest call not taken yet, waiting up to the time-out for it.
    std::optional<Call> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return !calls_.empty(); })) {
            return std::nullopt;
        }
        Call call = std::move(calls_.front());
        calls_.pop_front();
        return call;
    }

    int count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Call> calls_;
    int count_ = 0;
};

}  // namespace tray::test
