#pragma once

#include "session/ServiceSessionFactory.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <functional>
#include <istream>
#include <memory>
#include <mutex>

namespace tray {

class ThreadCmdExecutor;

class SessionImpl final : public ServiceSessionFactory::Session {
public:
    explicit SessionImpl(std::shared_ptr<AgentWebServerUriSupplier> uriSupplier);
    // Prompt even while a request hangs on the network: the connection is shut down first,
    // so the worker's request fails at once; queued requests are dropped unreported.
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

    void doRequest(Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse::HTTPStatus expected,
                   const BodyHandler& handleBody, const ErrorCmd& onError);
    std::shared_ptr<Poco::Net::HTTPClientSession> connectedSession();
    // The library connects again to the same address on the next send.
    void closeConnection(Poco::Net::HTTPClientSession& session);
    void forgetSession();
    const Poco::URI& uri();

    std::shared_ptr<AgentWebServerUriSupplier> uriSupplier_;
    // Replaced by the worker, shut down by the destructor on the UI thread: both under mutex_.
    std::mutex mutex_;
    bool closing_ = false;
    std::shared_ptr<Poco::Net::HTTPClientSession> clientSession_;
    Poco::Net::HTTPRequest trayRequest_;
    Poco::Net::HTTPRequest activeTaskRequest_;
    std::unique_ptr<ThreadCmdExecutor> executor_;
    std::shared_ptr<Requester> requester_;
};

}  // namespace tray
