#pragma once

#include "window/WindowMessageHandler.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tray {

// A timer of the window's thread. Each timer has its own identifier and sees only its own
// WM_TIMER messages. A one-shot timer fires once per startTimer.
class WmTimer {
public:
    WmTimer(WindowMessageHandler& window, std::chrono::milliseconds interval,
            std::function<void()> callback, bool repeating);
    ~WmTimer();

    WmTimer(const WmTimer&) = delete;
    WmTimer& operator=(const WmTimer&) = delete;

    // (Re)starts the timer with the current interval.
    void startTimer();
    void stopTimer();
    // Takes effect at the next startTimer.
    void setInterval(std::chrono::milliseconds interval);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tray
