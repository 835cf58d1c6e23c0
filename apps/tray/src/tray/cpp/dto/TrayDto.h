#pragma once

#include "dto/AgentTaskDto.h"
#include "dto/AgentTypes.h"
#include "dto/GuiSettingsDto.h"
#include "dto/NotificationDto.h"

#include <boost/optional.hpp>

#include <istream>
#include <map>
#include <memory>
#include <string>

namespace tray::dto::agent {

// The answer of GET "/api/v1/tray".
class TrayDto {
public:
    // Failed task ids by task kind, at most one per kind.
    using FailedTasks = std::map<types::AgentTask, std::string>;

    virtual const std::string& version() const = 0;
    virtual boost::optional<const NotificationDto&> notification() const = 0;
    virtual boost::optional<const AgentTaskDto&> activeTask() const = 0;
    virtual const FailedTasks& failedTasks() const = 0;
    virtual boost::optional<const GuiSettingsDto&> guiSettings() const = 0;
    virtual ~TrayDto() = default;

    static std::unique_ptr<TrayDto> create(std::istream& in);
};

}  // namespace tray::dto::agent
