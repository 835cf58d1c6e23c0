#pragma once

#include "window/WindowMessageHandler.h"

#include <memory>
#include <string>

namespace tray {

// The tray's one window, never shown. With no parent it is a hidden top-level window
// (another process can find it by enumerating the top-level windows); with HWND_MESSAGE
// as parent it is a message-only window. Belongs to the thread that creates it.
class MessageOnlyWindow final : public WindowMessageHandler {
public:
    // Raises WinApiException when the window cannot be created.
    MessageOnlyWindow(HWND parent, const std::string& name);
    ~MessageOnlyWindow() override;

    MessageOnlyWindow(const MessageOnlyWindow&) = delete;
    MessageOnlyWindow& operator=(const MessageOnlyWindow&) = delete;

    HWND hwnd() const override;
    using WindowMessageHandler::addHandler;
    HandlerRegistration addHandler(UINT message, MessageHandler handler) override;
    HandlerRegistration addHandler(AnyMessageHandler handler) override;

    // The window class name: the name, "_" and the implementation's address.
    const std::wstring& className() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tray
