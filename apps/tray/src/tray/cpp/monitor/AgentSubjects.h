#pragma once

#include "dto/AgentTaskDto.h"
#include "dto/AgentTypes.h"
#include "dto/NotificationDto.h"
#include "dto/TrayDto.h"
#include "functional/Cmd.h"
#include "monitor/ActiveTask.h"

#include <boost/optional.hpp>

#include <memory>
#include <string>

// What the status monitor publishes. Each Data is an immutable value; copies share one
// implementation, so every subscriber of one event holds the same value.
namespace tray {

class AgentPresenceSubject {
public:
    class Data {
    public:
        class Impl;
        // The agent does not answer.
        static Data absent();
        // The agent answered; a null record raises "Argument (trayDto) out of range".
        static Data present(std::shared_ptr<const dto::agent::TrayDto> trayDto);

        bool isPresent() const;
        const std::string& version() const;

    private:
        explicit Data(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
        std::shared_ptr<const Impl> impl_;
    };

    virtual void subscribe(std::shared_ptr<functional::Cmd<void(const Data&)>> subscriber) = 0;
    virtual ~AgentPresenceSubject() = default;
};

class AgentTaskSubject {
public:
    class Data {
    public:
        class Impl;
        static Data inactive();
        static Data fromTrayDto(std::shared_ptr<const dto::agent::TrayDto> trayDto);
        static Data fromTaskDto(std::shared_ptr<const dto::agent::AgentTaskDto> taskDto);

        // Empty without an active task.
        const std::string& taskId() const;
        ActiveTask activeTask() const;

    private:
        explicit Data(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
        std::shared_ptr<const Impl> impl_;
    };

    // Asks the agent for its active task at once; every task subscriber hears the answer.
    virtual void refresh() = 0;
    virtual void subscribe(std::shared_ptr<functional::Cmd<void(const Data&)>> subscriber) = 0;
    virtual ~AgentTaskSubject() = default;
};

class AgentTaskFailureSubject {
public:
    class Data {
    public:
        explicit Data(std::shared_ptr<const dto::agent::TrayDto> trayDto);

        // The id of the failed task of that kind, if the agent reports one.
        boost::optional<std::string> failedTaskId(types::AgentTask task) const;

    private:
        std::shared_ptr<const dto::agent::TrayDto> trayDto_;
    };

    virtual void subscribe(std::shared_ptr<functional::Cmd<void(const Data&)>> subscriber) = 0;
    virtual ~AgentTaskFailureSubject() = default;
};

class AgentNotificationMsgSubject {
public:
    class Data {
    public:
        // A record without a notification raises
        // "Argument (AgentNotificationMsgSubject::Data::Impl::notificationDto_) out of range".
        explicit Data(std::shared_ptr<const dto::agent::TrayDto> trayDto);

        const dto::agent::NotificationDto& notification() const;

    private:
        struct Impl;
        std::shared_ptr<const Impl> impl_;
    };

    virtual void subscribe(std::shared_ptr<functional::Cmd<void(const Data&)>> subscriber) = 0;
    virtual ~AgentNotificationMsgSubject() = default;
};

class UiControlConfig {
public:
    class Data {
    public:
        explicit Data(bool passwordLocked) : passwordLocked_(passwordLocked) {}
        bool passwordLocked() const { return passwordLocked_; }

    private:
        bool passwordLocked_;
    };

    // Subscribers hear the console's password lock only when it changes.
    virtual void subscribe(std::shared_ptr<functional::Cmd<void(const Data&)>> subscriber) = 0;
    virtual ~UiControlConfig() = default;
};

class UiMemoryConfig {
public:
    // Heap size in megabytes the agent wants for its console; 1024 until it says.
    virtual int memory() const = 0;
    virtual int defaultMemory() const = 0;
    virtual ~UiMemoryConfig() = default;
};

}  // namespace tray
