#pragma once

#include "window/WindowMessageHandler.h"

namespace tray {

// The tray's window is a hidden top-level window, so other processes can send it
// WM_CLOSE. The default answer would destroy it and leave the tray running without its
// window, timers and icon; instead WM_CLOSE ends the message loop with exit code 0, and
// a destruction while this guard lives (before the composition root takes the window
// down) ends it with exit code 1.
class WindowCloseGuard {
public:
    explicit WindowCloseGuard(WindowMessageHandler& window);

private:
    HandlerRegistration closeRegistration_;
    HandlerRegistration destroyRegistration_;
};

} // namespace tray
