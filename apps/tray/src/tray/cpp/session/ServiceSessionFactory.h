#pragma once

#include "dto/AgentTypes.h"
#include "functional/Cmd.h"
#include "monitor/ServiceStatusMonitor.h"
#include "webserver/AgentWebServerUriSupplier.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tray {

// Creates the tray's session with the agent web server. While the factory exists, the HTTP
// library makes the tray's own client sessions for the scheme "http".
class ServiceSessionFactory {
public:
    // One session: every request runs in order on the session's own worker thread, over one
    // HTTP/1.1 connection kept open between requests. Results and errors arrive through the
    // caller's commands, called on that worker thread, each request's within its deadline.
    class Session : public ServiceStatusMonitor::Session {
    public:
        using TaskIdCmd = std::shared_ptr<functional::Cmd<void(std::string)>>;
        using DoneCmd = std::shared_ptr<functional::Cmd<void()>>;

        // Only BACKUP can be started; the success command gets the new task's id.
        virtual void startTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) = 0;
        virtual void cancelTask(const std::string& taskId, DoneCmd onSuccess, ErrorCmd onError) = 0;
    };

    // Connect, send, receive and body of one request together; a request still unanswered
    // then fails as a refused connection does. Long enough that an agent that answers within
    // 30 s, however slowly, is never cut off; short enough that the status poll, which waits
    // for its answer before it asks again, reports an agent that hangs as absent within it.
    static constexpr std::chrono::milliseconds kRequestDeadline{40000};
    // The largest answer the session reads. The agent's largest real answer (the tray status
    // with a notification, failed tasks and settings) is a few kilobytes; a megabyte leaves
    // it ample room while an endless or huge answer cannot exhaust a 32-bit program's memory.
    static constexpr std::int64_t kMaxAnswerBytes = 1024 * 1024;

    // What bounds every request of a session.
    struct RequestLimits {
        std::chrono::milliseconds deadline;
        std::int64_t maxAnswerBytes;
    };
    static constexpr RequestLimits kDefaultLimits{kRequestDeadline, kMaxAnswerBytes};

    // A null supplier raises "Argument (uriSupplier) out of range".
    explicit ServiceSessionFactory(std::unique_ptr<AgentWebServerUriSupplier> uriSupplier);
    ~ServiceSessionFactory();

    ServiceSessionFactory(const ServiceSessionFactory&) = delete;
    ServiceSessionFactory& operator=(const ServiceSessionFactory&) = delete;

    std::shared_ptr<Session> createSession();
    // A session with other bounds (tests).
    std::shared_ptr<Session> createSession(const RequestLimits& limits);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tray
