#pragma once

#include "actions/TrayActionController.h"
#include "session/ServiceSessionFactory.h"

#include <memory>

namespace tray {

// The agent web server session as the action controller asks it to start and cancel backups.
std::shared_ptr<TrayActionController::Session> actionSessionOf(std::shared_ptr<ServiceSessionFactory::Session> session);

} // namespace tray
