#pragma once

#include "window/MessageOnlyWindow.h"

#include <functional>

namespace tray {

// Which window object owns a window handle; UI thread only.
class WindowsHandleMapper {
public:
    // Raises std::logic_error when the handle is mapped already.
    static void setClassInstance(HWND window, MessageOnlyWindow::Impl* instance);
    static MessageOnlyWindow::Impl* getClassInstance(HWND window);
    static bool removeClassInstance(HWND window);
    static void invokeIfRegistered(HWND window,
                                   const std::function<void(MessageOnlyWindow::Impl&)>& call);
};

} // namespace tray
