/*
 * Turns a passed deadline or an abort into exceptions on the thread that waits. Between begin()
 * and end() the sockets ask nextWait() how long to poll and call check() between polls. A Scope
 * publishes its guard through a thread-local pointer, where current() finds it.
 */
#include "session/RequestGuard.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <algorithm>
#include <string>

namespace tray {

namespace {
thread_local std::shared_ptr<RequestGuard>* currentGuard = nullptr;
}  // namespace

void RequestGuard::begin(std::chrono::milliseconds limit) {
    active_ = true;
    limit_ = limit;
    deadline_ = std::chrono::steady_clock::now() + limit;
    received_ = 0;
}

void RequestGuard::end() { active_ = false; }

bool RequestGuard::expired() const { return active_ && std::chrono::steady_clock::now() >= deadline_; }

void RequestGuard::check() const {
    // An abort counts even when no request is active, and wins over a passed deadline.
    if (aborted_) {
        throw Poco::Net::ConnectionAbortedException("the session is closing");
    }
    if (expired()) {
        throw Poco::TimeoutException("the agent did not answer within " + std::to_string(limit_.count()) + " ms");
    }
}

std::chrono::milliseconds RequestGuard::nextWait() const {
    if (!active_) {
        return kSlice;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // With 120 ms left the wait is 50 ms, with 30 ms left it is 30, and past the deadline it is 0,
    // so that the caller gets to check() at once.
    return std::clamp(left, std::chrono::milliseconds(0), kSlice);
}

std::shared_ptr<RequestGuard> RequestGuard::current() { return currentGuard ? *currentGuard : nullptr; }

RequestGuard::Scope::Scope(std::shared_ptr<RequestGuard> guard) : guard_(std::move(guard)), previous_(currentGuard) {
    // The pointer leads into this Scope, so nested scopes must end in reverse order, on the thread
    // that made them.
    currentGuard = &guard_;
}

RequestGuard::Scope::~Scope() { currentGuard = previous_; }

}  // namespace tray
