/*
 * Turns one JSON object into an immutable notification by reading its fields in the constructor,
 * so a bad field makes create throw and no half-filled object exists.
 */
#include "dto/NotificationDto.h"

#include "dto/JsonUtils.h"

namespace tray::dto::agent {

namespace {
const std::string kContext = "NotificationDto";

class Impl final : public NotificationDto {
public:
    explicit Impl(Poco::JSON::Object::Ptr object)
        : object_(std::move(object)),
          timestamp_(json_utils::extractInt64(*object_, "timestamp", kContext)),
          level_(types::toNotificationLevel(json_utils::extractString(*object_, "level", kContext))),
          message_(json_utils::extractString(*object_, "message", kContext)) {}

    Poco::Int64 timestamp() const override { return timestamp_; }
    types::NotificationLevel level() const override { return level_; }
    const std::string& message() const override { return message_; }

private:
    // Must stay the first member: members are initialised in declaration order, and the others
    // read through it after the parameter has been moved from.
    Poco::JSON::Object::Ptr object_;
    Poco::Int64 timestamp_;
    types::NotificationLevel level_;
    std::string message_;
};
}  // namespace

std::unique_ptr<NotificationDto> NotificationDto::create(const Poco::JSON::Object::Ptr& object) {
    if (object.isNull()) {
        return nullptr;
    }
    return std::make_unique<Impl>(object);
}

}  // namespace tray::dto::agent
