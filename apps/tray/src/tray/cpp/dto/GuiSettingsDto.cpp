/*
 * Turns a JSON object into typed GUI settings. Both values are converted when the object is built,
 * so the getters only hand out stored results; a null object gives a null result.
 */
#include "dto/GuiSettingsDto.h"

#include "dto/JsonUtils.h"

#include <string>

namespace tray::dto::agent {

namespace {
const std::string kContext = "GuiSettingsDto";

class Impl final : public GuiSettingsDto {
public:
    explicit Impl(Poco::JSON::Object::Ptr object)
        : object_(std::move(object)),
          memory_(json_utils::convertInt(*object_, "memory", kContext)),
          passwordLocked_(json_utils::convertBool(*object_, "passwordLocked", kContext)) {}

    int memory() const override { return memory_; }
    // Comes from a constant and not from the JSON, so it is the same whatever memory holds.
    int defaultMemory() const override { return kDefaultMemory; }
    bool passwordLocked() const override { return passwordLocked_; }

private:
    // Has to precede the other fields, whose initialisers read from it.
    Poco::JSON::Object::Ptr object_;
    int memory_;
    bool passwordLocked_;
};
}  // namespace

std::unique_ptr<GuiSettingsDto> GuiSettingsDto::create(const Poco::JSON::Object::Ptr& object) {
    if (object.isNull()) {
        return nullptr;
    }
    return std::make_unique<Impl>(object);
}

}  // namespace tray::dto::agent
