#pragma once

#include <Poco/JSON/Object.h>

#include <memory>

namespace tray::dto::agent {

// Settings for the agent's graphical console.
class GuiSettingsDto {
public:
    static constexpr int kDefaultMemory = 1024;

    // Heap size for the console in megabytes.
    virtual int memory() const = 0;
    // Always kDefaultMemory: the agent does not send it.
    virtual int defaultMemory() const = 0;
    virtual bool passwordLocked() const = 0;
    virtual ~GuiSettingsDto() = default;

    // An empty result for a null object.
    static std::unique_ptr<GuiSettingsDto> create(const Poco::JSON::Object::Ptr& object);
};

}  // namespace tray::dto::agent
