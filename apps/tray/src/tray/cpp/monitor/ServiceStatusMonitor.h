#pragma once

#include "dto/AgentTaskDto.h"
#include "dto/TrayDto.h"
#include "functional/Cmd.h"
#include "functional/CmdExecutor.h"
#include "monitor/AgentSubjects.h"
#include "window/WindowMessageHandler.h"

#include <chrono>
#include <exception>
#include <memory>

namespace tray {

class ServiceSubject : public AgentPresenceSubject,
                       public AgentTaskSubject,
                       public AgentTaskFailureSubject,
                       public AgentNotificationMsgSubject {};

// The console's settings as the agent last gave them.
class UiConfig : public UiMemoryConfig, public UiControlConfig {};

// The tray's only source of knowledge about the agent: polls GET "tray" on the UI thread's
// timer and publishes each answer, whole, to the subscribers of its subjects as queued
// commands. Runs entirely on the UI thread.
class ServiceStatusMonitor final : public ServiceSubject {
public:
    using ErrorCmd = std::shared_ptr<functional::Cmd<void(std::exception_ptr)>>;
    using TrayCmd = std::shared_ptr<functional::Cmd<void(std::shared_ptr<const dto::agent::TrayDto>)>>;
    using TaskCmd = std::shared_ptr<functional::Cmd<void(std::shared_ptr<const dto::agent::AgentTaskDto>)>>;

    // What the monitor needs of an agent session. Each request reports exactly once, through
    // one of its two commands, from the session's own thread.
    class Session {
    public:
        using ErrorCmd = ServiceStatusMonitor::ErrorCmd;
        using TrayCmd = ServiceStatusMonitor::TrayCmd;
        using TaskCmd = ServiceStatusMonitor::TaskCmd;

        virtual void getTray(TrayCmd onSuccess, ErrorCmd onError) = 0;
        virtual void getActiveTask(TaskCmd onSuccess, ErrorCmd onError) = 0;
        virtual ~Session() = default;
    };

    static constexpr std::chrono::milliseconds kPollInterval{2000};

    // The executor runs on the thread of the window, which carries the poll timer. The
    // first poll goes out one interval after construction.
    ServiceStatusMonitor(functional::CmdExecutor& executor, WindowMessageHandler& window,
                         std::shared_ptr<Session> session, std::chrono::milliseconds pollInterval = kPollInterval);
    ~ServiceStatusMonitor() override;

    ServiceStatusMonitor(const ServiceStatusMonitor&) = delete;
    ServiceStatusMonitor& operator=(const ServiceStatusMonitor&) = delete;

    void subscribe(std::shared_ptr<functional::Cmd<void(const AgentPresenceSubject::Data&)>> subscriber) override;
    void subscribe(std::shared_ptr<functional::Cmd<void(const AgentTaskSubject::Data&)>> subscriber) override;
    void subscribe(std::shared_ptr<functional::Cmd<void(const AgentTaskFailureSubject::Data&)>> subscriber) override;
    void subscribe(
        std::shared_ptr<functional::Cmd<void(const AgentNotificationMsgSubject::Data&)>> subscriber) override;
    void refresh() override;

    // The console settings, for the console process factory and the action controller.
    std::shared_ptr<UiConfig> uiConfig() const;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tray
