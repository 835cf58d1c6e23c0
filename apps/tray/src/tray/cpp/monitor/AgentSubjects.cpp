/*
 * Turns the agent's records into the immutable values that the subjects publish. A factory or
 * constructor checks the record, reads or keeps what is needed and holds it behind a shared
 * pointer to const, so copying a Data copies only a pointer. A null record is refused in each of
 * them; the absent and inactive states have factories of their own, each with one shared instance.
 */
#include "monitor/AgentSubjects.h"

#include "errors/Checks.h"

#include <stdexcept>

namespace tray {

using dto::agent::AgentTaskDto;
using dto::agent::TrayDto;

ActiveTask toActiveTaskType(types::AgentTask agentTask) {
    switch (agentTask) {
    case types::AgentTask::Backup:
        return active_task::Backup;
    case types::AgentTask::Restore:
        return active_task::Restore;
    case types::AgentTask::Rollup:
        return active_task::Rollup;
    case types::AgentTask::Archive:
        return active_task::Archive;
    }
    // Reached when the value matches none of the kinds listed above, for instance a number cast to
    // the type.
    throw std::out_of_range("toActiveTaskType: agentTask out of range");
}

// Presence

class AgentPresenceSubject::Data::Impl {
public:
    explicit Impl(std::shared_ptr<const TrayDto> trayDto) : trayDto_(std::move(trayDto)) {}
    bool isPresent() const { return trayDto_ != nullptr; }
    // The result is a reference, so the empty text for the absent state must be static; a local
    // string would be gone at the return.
    const std::string& version() const {
        static const std::string none;
        return trayDto_ ? trayDto_->version() : none;
    }

private:
    std::shared_ptr<const TrayDto> trayDto_;
};

AgentPresenceSubject::Data AgentPresenceSubject::Data::absent() {
    // Shared by every absent value and never freed, so it outlives any holder.
    static const auto* const instance = new std::shared_ptr<const Impl>(std::make_shared<Impl>(nullptr));
    return Data(*instance);
}

AgentPresenceSubject::Data AgentPresenceSubject::Data::present(std::shared_ptr<const TrayDto> trayDto) {
    // Impl reads a null record as absence, so letting one through would make a "present" value
    // that reports absent.
    if (!trayDto) {
        requireArgument("trayDto");
    }
    return Data(std::make_shared<const Impl>(std::move(trayDto)));
}

bool AgentPresenceSubject::Data::isPresent() const { return impl_->isPresent(); }
const std::string& AgentPresenceSubject::Data::version() const { return impl_->version(); }

// Active task

class AgentTaskSubject::Data::Impl {
public:
    // The record may be a TrayDto or an AgentTaskDto; shared_ptr<const void> holds either and
    // still destroys it as its real type.
    Impl(std::shared_ptr<const void> record, std::string taskId, ActiveTask activeTask)
        : record_(std::move(record)), taskId_(std::move(taskId)), activeTask_(activeTask) {}
    const std::string& taskId() const { return taskId_; }
    ActiveTask activeTask() const { return activeTask_; }

private:
    std::shared_ptr<const void> record_;  // the record the value was read from
    std::string taskId_;
    ActiveTask activeTask_;
};

AgentTaskSubject::Data AgentTaskSubject::Data::inactive() {
    static const auto* const instance =
        new std::shared_ptr<const Impl>(std::make_shared<Impl>(nullptr, std::string(), active_task::None));
    return Data(*instance);
}

AgentTaskSubject::Data AgentTaskSubject::Data::fromTrayDto(std::shared_ptr<const TrayDto> trayDto) {
    if (!trayDto) {
        requireArgument("trayDto");
    }
    // A record without an active task is valid and gives an empty id and None, as inactive() does.
    // Id and kind are read while trayDto still holds the record, since the return moves it away. A
    // kind without a match raises std::out_of_range, and no Data is made.
    const auto task = trayDto->activeTask();
    std::string taskId = task ? task->id() : std::string();
    const ActiveTask activeTask = task ? toActiveTaskType(task->taskType()) : active_task::None;
    return Data(std::make_shared<const Impl>(std::move(trayDto), std::move(taskId), activeTask));
}

AgentTaskSubject::Data AgentTaskSubject::Data::fromTaskDto(std::shared_ptr<const AgentTaskDto> taskDto) {
    if (!taskDto) {
        requireArgument("taskDto");
    }
    std::string taskId = taskDto->id();
    const ActiveTask activeTask = toActiveTaskType(taskDto->taskType());
    return Data(std::make_shared<const Impl>(std::move(taskDto), std::move(taskId), activeTask));
}

const std::string& AgentTaskSubject::Data::taskId() const { return impl_->taskId(); }
ActiveTask AgentTaskSubject::Data::activeTask() const { return impl_->activeTask(); }

// Failed tasks

AgentTaskFailureSubject::Data::Data(std::shared_ptr<const TrayDto> trayDto) : trayDto_(std::move(trayDto)) {
    // The member is tested, since the move has already emptied the parameter.
    if (!trayDto_) {
        requireArgument("trayDto");
    }
}

boost::optional<std::string> AgentTaskFailureSubject::Data::failedTaskId(types::AgentTask task) const {
    const auto& failed = trayDto_->failedTasks();
    const auto it = failed.find(task);
    // The id is copied, so the result does not depend on the record; a kind without an entry gives
    // an empty optional.
    return it == failed.end() ? boost::none : boost::optional<std::string>(it->second);
}

// Notification

struct AgentNotificationMsgSubject::Data::Impl {
    std::shared_ptr<const TrayDto> trayDto;
    const dto::agent::NotificationDto* notificationDto_;
};

AgentNotificationMsgSubject::Data::Data(std::shared_ptr<const TrayDto> trayDto) {
    if (!trayDto) {
        requireArgument("trayDto");
    }
    const auto notification = trayDto->notification();
    if (!notification) {
        requireArgument("AgentNotificationMsgSubject::Data::Impl::notificationDto_");
    }
    // Reached only after both checks, so this constructor never leaves impl_ null.
    impl_ = std::make_shared<const Impl>(Impl{std::move(trayDto), &*notification});
}

const dto::agent::NotificationDto& AgentNotificationMsgSubject::Data::notification() const {
    return *impl_->notificationDto_;
}

}  // namespace tray
