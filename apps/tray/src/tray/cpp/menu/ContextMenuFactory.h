#pragma once

#include "actions/TrayActionController.h"

#include <windows.h>

#include <memory>

namespace tray {

class MessageOnlyWindow;

// Makes the tray's context menu.
class ContextMenuFactory {
public:
    // The context menu: shows the allowed actions and turns menu commands into actions.
    class Menu : public TrayActionController::View {
    public:
        // Tracks the menu at a screen point until it closes; the result of the tracking.
        virtual BOOL show(POINT point) = 0;
        // True only while the menu is being tracked.
        virtual bool isOpen() const = 0;
        // Held weakly: commands that arrive once the controller is gone are refused.
        virtual void setControl(std::shared_ptr<TrayActionController> controller) = 0;
    };

    virtual std::shared_ptr<Menu> create(MessageOnlyWindow& window) = 0;
    virtual ~ContextMenuFactory() = default;
};

} // namespace tray
