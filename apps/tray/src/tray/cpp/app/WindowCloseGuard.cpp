/*
 * Registers two handlers on the tray's window that end the message loop, with an exit code that
 * tells a requested close from an unexpected destruction.
 */
#include "app/WindowCloseGuard.h"

#include <iostream>

namespace tray {

WindowCloseGuard::WindowCloseGuard(WindowMessageHandler& window) {
    closeRegistration_ = window.addHandler(WM_CLOSE, WindowMessageHandler::SimpleHandler([](WPARAM, LPARAM) {
        std::cout << "WM_CLOSE received: quitting" << std::endl;
        PostQuitMessage(0);
        // Marks the message as handled, so the default procedure does not destroy the window.
        return true;
    }));
    // Not handled, so the other WM_DESTROY handlers still see the message.
    destroyRegistration_ = window.addHandler(WM_DESTROY, WindowMessageHandler::SimpleHandler([](WPARAM, LPARAM) {
        std::cerr << "The tray's window was destroyed while the tray ran: quitting" << std::endl;
        PostQuitMessage(1);
        return false;
    }));
}

} // namespace tray
