/*
 * Turns a JSON object into a typed agent task. The stream overload parses and passes the object to
 * the other overload, which yields null for a null object. The fields are converted at
 * construction, so an unknown task type raises Poco::BadCastException there and not in taskType.
 */
#include "dto/AgentTaskDto.h"

#include "dto/JsonUtils.h"

namespace tray::dto::agent {

namespace {
const std::string kContext = "AgentTaskDto";

class Impl final : public AgentTaskDto {
public:
    explicit Impl(Poco::JSON::Object::Ptr object)
        : object_(std::move(object)),
          id_(json_utils::extractString(*object_, "id", kContext)),
          taskType_(types::toAgentTask(json_utils::extractString(*object_, "taskType", kContext))) {}

    const std::string& id() const override { return id_; }
    types::AgentTask taskType() const override { return taskType_; }

private:
    // Declared first because id_ and taskType_ are read from it after the parameter has been
    // moved.
    Poco::JSON::Object::Ptr object_;
    std::string id_;
    types::AgentTask taskType_;
};
}  // namespace

std::unique_ptr<AgentTaskDto> AgentTaskDto::create(std::istream& in) {
    return create(json_utils::parse(in, kContext));
}

std::unique_ptr<AgentTaskDto> AgentTaskDto::create(const Poco::JSON::Object::Ptr& object) {
    if (object.isNull()) {
        return nullptr;
    }
    return std::make_unique<Impl>(object);
}

}  // namespace tray::dto::agent
