#pragma once

#include "dto/AgentTypes.h"

#include <Poco/JSON/Object.h>

#include <istream>
#include <memory>
#include <string>

namespace tray::dto::agent {

// A task of the agent; also the whole answer of GET "/api/v1/tray/activeTask".
class AgentTaskDto {
public:
    virtual const std::string& id() const = 0;
    virtual types::AgentTask taskType() const = 0;
    virtual ~AgentTaskDto() = default;

    static std::unique_ptr<AgentTaskDto> create(std::istream& in);
    // An empty result for a null object.
    static std::unique_ptr<AgentTaskDto> create(const Poco::JSON::Object::Ptr& object);
};

}  // namespace tray::dto::agent
