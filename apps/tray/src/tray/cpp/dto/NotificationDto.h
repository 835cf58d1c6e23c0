#pragma once

#include "dto/AgentTypes.h"

#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

namespace tray::dto::agent {

// A notification of the agent, shown in a balloon.
class NotificationDto {
public:
    // Milliseconds since 1 January 1970.
    virtual Poco::Int64 timestamp() const = 0;
    virtual types::NotificationLevel level() const = 0;
    virtual const std::string& message() const = 0;
    virtual ~NotificationDto() = default;

    // An empty result for a null object.
    static std::unique_ptr<NotificationDto> create(const Poco::JSON::Object::Ptr& object);
};

}  // namespace tray::dto::agent
