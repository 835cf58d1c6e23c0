#pragma once

#include "dto/AgentTypes.h"
#include "functional/Cmd.h"
#include "monitor/ServiceStatusMonitor.h"
#include "webserver/AgentWebServerUriSupplier.h"

#include <memory>
#include <string>

namespace tray {

// Creates the tray's session with the agent web server. While the factory exists, the HTTP
// library makes the tray's own client sessions for the scheme "http".
class ServiceSessionFactory {
public:
    // One session: every request runs in order on the session's own worker thread, over one
    // HTTP/1.1 connection kept open between requests. Results and errors arrive through the
    // caller's commands, called on that worker thread.
    class Session : public ServiceStatusMonitor::Session {
    public:
        using TaskIdCmd = std::shared_ptr<functional::Cmd<void(std::string)>>;
        using DoneCmd = std::shared_ptr<functional::Cmd<void()>>;

        // Only BACKUP can be started; the success command gets the new task's id.
        virtual void startTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) = 0;
        virtual void cancelTask(const std::string& taskId, DoneCmd onSuccess, ErrorCmd onError) = 0;
    };

    // A null supplier raises "Argument (uriSupplier) out of range".
    explicit ServiceSessionFactory(std::unique_ptr<AgentWebServerUriSupplier> uriSupplier);
    ~ServiceSessionFactory();

    ServiceSessionFactory(const ServiceSessionFactory&) = delete;
    ServiceSessionFactory& operator=(const ServiceSessionFactory&) = delete;

    std::shared_ptr<Session> createSession();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tray
