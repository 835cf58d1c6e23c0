/*
 * Adapts a handler that only answers yes or no to the full handler form, setting the window result
 * to 0 on yes and leaving it untouched on no.
 */
#include "window/WindowMessageHandler.h"

#include <utility>

namespace tray {

HandlerRegistration WindowMessageHandler::addHandler(UINT message, SimpleHandler handler) {
    return addHandler(message, MessageHandler([handler = std::move(handler)](
                                                  WPARAM wParam, LPARAM lParam, LRESULT& result) {
        if (!handler(wParam, lParam)) {
            return false;
        }
        result = 0;
        return true;
    }));
}

} // namespace tray
