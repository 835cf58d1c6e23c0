/*
 * Builds an immutable view of the agent's answer from a stream. create parses the text, then the
 * constructor reads the fields in member order, handing nested objects to the create functions of
 * their own record types. The version is mandatory, while the other parts may be missing. An
 * exception from one of these steps ends the construction, so a caller gets a complete object or
 * none.
 */
#include "dto/TrayDto.h"

#include "dto/JsonUtils.h"

#include <Poco/Exception.h>

namespace tray::dto::agent {

namespace {
const std::string kContext = "TrayDto";

// A key whose value is null counts as absent: the agent writes null for "nothing to say",
// and refusing the whole answer for it would show the agent as gone.
template <typename Record>
std::unique_ptr<Record> readOptionalRecord(const Poco::JSON::Object& object, const std::string& key) {
    if (!json_utils::hasValue(object, key)) {
        return nullptr;
    }
    // A value that is present but not an object, such as a number, raises an ExtractException here
    // instead of counting as absent.
    return Record::create(json_utils::extractObject(object, key, kContext));
}

// The reference points into a record owned by the TrayDto, so it must not be used after that
// object is destroyed.
template <typename Record>
boost::optional<const Record&> optionalRef(const std::unique_ptr<Record>& record) {
    return record ? boost::optional<const Record&>(*record) : boost::none;
}

std::string readVersion(const Poco::JSON::Object& object) {
    std::string version = json_utils::extractString(object, "version", kContext);
    // extractString accepts "" as valid text, so emptiness needs its own check.
    if (version.empty()) {
        throw Poco::RuntimeException("TrayDto: Field [version] may not be empty");
    }
    return version;
}

TrayDto::FailedTasks readFailedTasks(const Poco::JSON::Object& object) {
    TrayDto::FailedTasks failed;
    if (!json_utils::hasValue(object, "failedTasks")) {
        return failed;
    }
    const Poco::JSON::Array::Ptr elements = json_utils::extractArray(object, "failedTasks", kContext);
    for (const Poco::Dynamic::Var& element : *elements) {
        const auto task = AgentTaskDto::create(element.extract<Poco::JSON::Object::Ptr>());
        // emplace keeps an existing entry and reports false, so two failed tasks of one type
        // refuse the whole answer rather than silently losing one id.
        if (!failed.emplace(task->taskType(), task->id()).second) {
            throw Poco::RuntimeException("TrayDto: We expect only one failure per task type");
        }
    }
    return failed;
}

class Impl final : public TrayDto {
public:
    explicit Impl(Poco::JSON::Object::Ptr object)
        : object_(std::move(object)),
          version_(readVersion(*object_)),
          notification_(readOptionalRecord<NotificationDto>(*object_, "notification")),
          activeTask_(readOptionalRecord<AgentTaskDto>(*object_, "activeTask")),
          failedTasks_(readFailedTasks(*object_)),
          guiSettings_(readOptionalRecord<GuiSettingsDto>(*object_, "guiSettings")) {}

    const std::string& version() const override { return version_; }
    boost::optional<const NotificationDto&> notification() const override { return optionalRef(notification_); }
    boost::optional<const AgentTaskDto&> activeTask() const override { return optionalRef(activeTask_); }
    const FailedTasks& failedTasks() const override { return failedTasks_; }
    boost::optional<const GuiSettingsDto&> guiSettings() const override { return optionalRef(guiSettings_); }

private:
    // Declared first because the initialisers of the members below dereference it.
    Poco::JSON::Object::Ptr object_;
    std::string version_;
    std::unique_ptr<NotificationDto> notification_;
    std::unique_ptr<AgentTaskDto> activeTask_;
    FailedTasks failedTasks_;
    std::unique_ptr<GuiSettingsDto> guiSettings_;
};
}  // namespace

std::unique_ptr<TrayDto> TrayDto::create(std::istream& in) {
    return std::make_unique<Impl>(json_utils::parse(in, kContext));
}

}  // namespace tray::dto::agent
