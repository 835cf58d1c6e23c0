#pragma once

#include "menu/ContextMenuFactory.h"
#include "window/WindowMessageHandler.h"

#include <windows.h>

#include <memory>

namespace tray {

class MessageOnlyWindow;

struct MenuDestroyer {
    using pointer = HMENU;
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<HMENU, MenuDestroyer>;

// The context menu of menu resource 109: its items follow the controller's constraints, and
// its commands, which arrive as WM_COMMAND on the tray's window, become the controller's
// actions.
class ResourceContextMenu final : public ContextMenuFactory::Menu,
                                  public std::enable_shared_from_this<ResourceContextMenu> {
public:
    // Raises WinApiException when the menu resource cannot be loaded.
    explicit ResourceContextMenu(MessageOnlyWindow& window);

    void update(const TrayActionController::ActionConstraints& constraints) override;
    BOOL show(POINT point) override;
    bool isOpen() const override;
    void setControl(std::shared_ptr<TrayActionController> controller) override;

    // The pop-up that show() tracks.
    HMENU popup() const { return subMenu_; }

private:
    void enable(UINT command, bool allowed);
    bool onCommand(WPARAM wParam, LPARAM lParam);
    template <class Action>
    void withControl(Action action);

    MenuHandle menu_;
    HMENU subMenu_;
    MessageOnlyWindow& window_;
    bool open_ = false;
    std::weak_ptr<TrayActionController> controller_;
    HandlerRegistration commandRegistration_;
};

} // namespace tray
