#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tray {

// What bounds the requests of one agent session: the whole-request deadline of the request
// under way and the session's abort. The sockets of the session consult it before and while
// they wait, in short slices, so that neither a silent or trickling agent nor a connect that
// never completes can hold the worker past the deadline, and an abort is seen at once in
// every phase. Everything but abort() belongs to the session's worker thread.
class RequestGuard {
public:
    // How long one wait of a socket lasts at most before the guard is consulted again.
    static constexpr std::chrono::milliseconds kSlice{50};

    // The request now under way must be done within `limit`.
    void begin(std::chrono::milliseconds limit);
    // No request is under way: waits are bounded by the abort only.
    void end();

    // Any thread; final.
    void abort() noexcept { aborted_ = true; }
    bool aborted() const noexcept { return aborted_; }

    // Raises Poco's TimeoutException once the deadline has passed, and a
    // ConnectionAbortedException once the session has been aborted.
    void check() const;
    // How long the next wait may last: the time left, at most one slice (never negative).
    std::chrono::milliseconds nextWait() const;
    bool expired() const;
    std::chrono::milliseconds limit() const { return limit_; }

    // Bytes received from the agent since the request began.
    void noteReceived(std::int64_t bytes) { received_ += bytes; }
    std::int64_t received() const { return received_; }
    void resetReceived() { received_ = 0; }

    // The guard of the request that runs on this thread, or null; the sessions that the
    // library's session factory makes for that request pick it up from here.
    static std::shared_ptr<RequestGuard> current();

    // Makes a guard current on this thread while it lives.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<RequestGuard> guard);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<RequestGuard> guard_;
        std::shared_ptr<RequestGuard>* previous_;
    };

private:
    std::atomic<bool> aborted_{false};
    bool active_ = false;
    std::chrono::milliseconds limit_{0};
    std::chrono::steady_clock::time_point deadline_{};
    std::int64_t received_ = 0;
};

}  // namespace tray
