#pragma once

#include "menu/ContextMenuFactory.h"

namespace tray {

// Makes the context menu from the program's menu resource 109.
class QorTrayMenuFactory final : public ContextMenuFactory {
public:
    // Raises WinApiException when the menu resource cannot be loaded.
    std::shared_ptr<Menu> create(MessageOnlyWindow& window) override;
};

} // namespace tray
