#pragma once

#include "dto/AgentTypes.h"

#include <string>

namespace tray {

// One notification-area balloon (texts in UTF-8).
class TrayBalloon {
public:
    virtual types::NotificationLevel getType() const = 0;
    virtual std::string getTitle() const = 0;
    virtual std::string getText() const = 0;
    virtual ~TrayBalloon() = default;
};

} // namespace tray
