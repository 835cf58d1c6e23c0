/*
 * Keeps one process-wide map from a window handle to the object behind it, as plain pointers it
 * does not own. An entry has to be removed before its object goes away, or a lookup returns a
 * dangling pointer.
 */
#include "window/WindowsHandleMapper.h"

#include <stdexcept>
#include <unordered_map>

namespace tray {
namespace {

std::unordered_map<HWND, MessageOnlyWindow::Impl*>& handleMap() {
    static std::unordered_map<HWND, MessageOnlyWindow::Impl*> map;
    return map;
}

} // namespace

void WindowsHandleMapper::setClassInstance(HWND window, MessageOnlyWindow::Impl* instance) {
    // emplace leaves an existing entry alone, so the first owner stays mapped when this throws.
    if (!handleMap().emplace(window, instance).second) {
        throw std::logic_error(
            "WindowsHandleMapper::setClassInstance(): Only allowed one classInstance per windowHandle");
    }
}

MessageOnlyWindow::Impl* WindowsHandleMapper::getClassInstance(HWND window) {
    const auto found = handleMap().find(window);
    return found == handleMap().end() ? nullptr : found->second;
}

bool WindowsHandleMapper::removeClassInstance(HWND window) {
    return handleMap().erase(window) != 0;
}

void WindowsHandleMapper::invokeIfRegistered(
    HWND window, const std::function<void(MessageOnlyWindow::Impl&)>& call) {
    // The map is not touched after the lookup, so the call may remove its own entry.
    if (auto* instance = getClassInstance(window)) {
        call(*instance);
    }
}

} // namespace tray
