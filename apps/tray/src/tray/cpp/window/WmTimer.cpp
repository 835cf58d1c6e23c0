/*
 * Runs a callback on the WM_TIMER messages of a window. The public class forwards to Impl, which
 * registers a handler on construction, sets the system timer on start and kills it on stop or
 * destruction. Since the handler stays registered in between, a stopped timer can be started
 * again.
 */
#include "window/WmTimer.h"

#include "errors/Checks.h"

#include <atomic>
#include <utility>

namespace tray {
namespace {

UINT_PTR nextTimerId() {
    static std::atomic<UINT_PTR> counter{0};
    // Counting starts at 1, so an identifier differs from 0, which SetTimer returns on failure.
    return ++counter;
}

} // namespace

class WmTimer::Impl {
public:
    Impl(WindowMessageHandler& window, std::chrono::milliseconds interval,
         std::function<void()> callback, bool repeating)
        : window_(window), interval_(interval), callback_(std::move(callback)),
          nid_(nextTimerId()), repeating_(repeating) {
        registration_ = window_.addHandler(
            WM_TIMER, WindowMessageHandler::SimpleHandler([this](WPARAM wParam, LPARAM) {
                // Timers on one window share WM_TIMER, so a message with a foreign identifier is
                // reported as not handled.
                if (wParam != nid_) {
                    return false;
                }
                // Killed before the callback runs, so that a callback which calls startTimer again
                // does not have its new timer cancelled.
                if (!repeating_) {
                    KillTimer(window_.hwnd(), nid_);
                }
                // A copy: the callback may destroy this timer.
                const auto callback = callback_;
                callback();
                // The timer may be gone by now, so no member may be used after the call.
                return true;
            }));
    }

    ~Impl() {
        KillTimer(window_.hwnd(), nid_);
        registration_.reset();
    }

    void start() {
        const UINT_PTR nidResult = SetTimer(window_.hwnd(), nid_,
                                            static_cast<UINT>(interval_.count()), nullptr);
        if (nidResult != nid_) {
            requireTrue("WmTimer::startTimer", "nidResult == nid_");
        }
    }

    void stop() { KillTimer(window_.hwnd(), nid_); }

    void setInterval(std::chrono::milliseconds interval) { interval_ = interval; }

private:
    WindowMessageHandler& window_;
    std::chrono::milliseconds interval_;
    std::function<void()> callback_;
    const UINT_PTR nid_;
    const bool repeating_;
    HandlerRegistration registration_;
};

WmTimer::WmTimer(WindowMessageHandler& window, std::chrono::milliseconds interval,
                 std::function<void()> callback, bool repeating)
    : impl_(std::make_unique<Impl>(window, interval, std::move(callback), repeating)) {}

WmTimer::~WmTimer() = default;

void WmTimer::startTimer() {
    impl_->start();
}

void WmTimer::stopTimer() {
    impl_->stop();
}

void WmTimer::setInterval(std::chrono::milliseconds interval) {
    impl_->setInterval(interval);
}

} // namespace tray
