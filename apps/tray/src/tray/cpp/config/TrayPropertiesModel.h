#pragma once

#include "config/ApplicationFileModel.h"

#include <memory>
#include <optional>
#include <string>

namespace tray {

// A properties file beside the running program; without a readable file every key is absent.
class TrayPropertiesModel {
public:
    virtual std::optional<std::string> property(const std::string& key) const = 0;
    virtual ~TrayPropertiesModel() = default;

    static std::shared_ptr<TrayPropertiesModel> create(const ApplicationFileModel& application,
                                                       const std::string& fileName);
};

} // namespace tray
