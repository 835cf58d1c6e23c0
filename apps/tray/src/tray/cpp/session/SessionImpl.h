#pragma once

#include "session/RequestGuard.h"
#include "session/ServiceSessionFactory.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <functional>
#include <istream>
#include <memory>
#include <utility>

namespace tray {

class ThreadCmdExecutor;

class SessionImpl final : public ServiceSessionFactory::Session {
public:
    explicit SessionImpl(std::shared_ptr<AgentWebServerUriSupplier> uriSupplier);
    SessionImpl(std::shared_ptr<AgentWebServerUriSupplier> uriSupplier,
                const ServiceSessionFactory::RequestLimits& limits);
    // Prompt in every phase of a request (connecting, sending, waiting for or reading the
    // answer): the guard's abort ends the worker's wait within one slice, and the request
    // fails; queued requests are dropped unreported. Only the system's name resolution is
    // not interrupted.
    ~SessionImpl() override;

    void getTray(TrayCmd onSuccess, ErrorCmd onError) override;
    void getActiveTask(TaskCmd onSuccess, ErrorCmd onError) override;
    void startTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) override;
    void cancelTask(const std::string& taskId, DoneCmd onSuccess, ErrorCmd onError) override;

    // Runs the members on the worker thread.
    struct Requester {
        SessionImpl* session;

        void doGetTray(TrayCmd onSuccess, ErrorCmd onError);
        void doGetActiveTask(TaskCmd onSuccess, ErrorCmd onError);
        void doStartTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError);
        void doCancelTask(std::string taskId, DoneCmd onSuccess, ErrorCmd onError);
    };

private:
    using BodyHandler = std::function<void(std::istream&)>;

    // Answers true when the whole answer was read and the body handler ran to its end;
    // otherwise the error command has been called.
    bool doRequest(Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse::HTTPStatus expected,
                   const BodyHandler& handleBody, const ErrorCmd& onError);
    enum class Outcome { Done, Failed, RetryOnFreshConnection };
    Outcome attempt(Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse::HTTPStatus expected,
                    const BodyHandler& handleBody, const ErrorCmd& onError, bool mayRetry);
    // The session and whether it was made (and so connected) just now.
    std::pair<std::shared_ptr<Poco::Net::HTTPClientSession>, bool> connectedSession();
    const Poco::URI& uri();

    std::shared_ptr<AgentWebServerUriSupplier> uriSupplier_;
    const ServiceSessionFactory::RequestLimits limits_;
    // Bounds the worker's requests; its abort is the destructor's only way to the worker.
    const std::shared_ptr<RequestGuard> guard_;
    // Used by the worker only.
    std::shared_ptr<Poco::Net::HTTPClientSession> clientSession_;
    Poco::Net::HTTPRequest trayRequest_;
    Poco::Net::HTTPRequest activeTaskRequest_;
    std::unique_ptr<ThreadCmdExecutor> executor_;
    std::shared_ptr<Requester> requester_;
};

}  // namespace tray
