#pragma once

#include <windows.h>

#include <functional>
#include <memory>

namespace tray {

// A registration handle: destroying it removes the registration.
struct ScopedResource {
    virtual ~ScopedResource() = default;
};
using HandlerRegistration = std::unique_ptr<ScopedResource>;

// The tray's window as its users see it: they register handlers instead of subclassing.
class WindowMessageHandler {
public:
    // Answers true when it handled the message; may set the window result.
    using MessageHandler = std::function<bool(WPARAM, LPARAM, LRESULT&)>;
    // The same for every message, the message number first.
    using AnyMessageHandler = std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)>;
    // Answers true when it handled the message; the window result is then 0.
    using SimpleHandler = std::function<bool(WPARAM, LPARAM)>;

    virtual HWND hwnd() const = 0;
    virtual ~WindowMessageHandler() = default;
    virtual HandlerRegistration addHandler(UINT message, MessageHandler handler) = 0;
    virtual HandlerRegistration addHandler(AnyMessageHandler handler) = 0;

    HandlerRegistration addHandler(UINT message, SimpleHandler handler);
};

} // namespace tray
