/*
 * Each call makes a new ResourceContextMenu tied to the given window.
 */
#include "menu/QorTrayMenuFactory.h"

#include "menu/ResourceContextMenu.h"

namespace tray {

std::shared_ptr<ContextMenuFactory::Menu> QorTrayMenuFactory::create(MessageOnlyWindow& window) {
    return std::make_shared<ResourceContextMenu>(window);
}

} // namespace tray
