#include "session/SessionImpl.h"

#include "dto/AgentTaskDto.h"
#include "dto/TrayDto.h"
#include "functional/ThreadCmdExecutor.h"
#include "session/HttpResponseException.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSessionFactory.h>
#include <Poco/Net/NetException.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <iostream>
#include <sstream>
#include <stdexcept>

namespace tray {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

namespace {
constexpr std::size_t kCopyBufferSize = 8192;

const std::string& apiPrefix() {
    static const std::string prefix = "/api/v1";
    return prefix;
}
const std::string& trayPath() {
    static const std::string path = apiPrefix() + "/" + "tray";
    return path;
}
const std::string& activeTaskPath() {
    static const std::string path = trayPath() + "/" + "activeTask";
    return path;
}
const std::string& backupsPath() {
    static const std::string path = apiPrefix() + "/" + "backups";
    return path;
}

// The task id is the agent's text: escaped as one path segment, so that it can neither
// leave the segment nor break the request line.
std::string cancelPath(const std::string& taskId) {
    static const std::string prefix = apiPrefix() + "/" + "tasks/";
    static const std::string suffix = "/cancel";
    std::string segment;
    Poco::URI::encode(taskId, "/?#[]@!$&'()*+,;=:", segment);
    return prefix + segment + suffix;
}

std::string readWholeBody(std::istream& body) {
    std::string text;
    Poco::StreamCopier::copyToString(body, text, kCopyBufferSize);
    return text;
}

HTTPRequest keepAliveGet(const std::string& path) {
    HTTPRequest request(HTTPRequest::HTTP_GET, path, HTTPRequest::HTTP_1_1);
    request.setKeepAlive(true);
    return request;
}

HTTPRequest bodilessPost(const std::string& path) {
    HTTPRequest request(HTTPRequest::HTTP_POST, path, HTTPRequest::HTTP_1_1);
    request.setContentLength(0);
    return request;
}
}  // namespace

SessionImpl::SessionImpl(std::shared_ptr<AgentWebServerUriSupplier> uriSupplier)
    : uriSupplier_(std::move(uriSupplier)),
      trayRequest_(keepAliveGet(trayPath())),
      activeTaskRequest_(keepAliveGet(activeTaskPath())),
      executor_(std::make_unique<ThreadCmdExecutor>()),
      requester_(std::make_shared<Requester>(Requester{this})) {}

SessionImpl::~SessionImpl() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        if (clientSession_) {
            // Only closing the socket ends a receive that blocks the worker; the worker
            // never sends or reconnects while this lock is held, and the worker is the only
            // thread of the tray that makes sockets, so the closed handle cannot be reused
            // under it.
            try {
                clientSession_->abort();
            } catch (const Poco::Exception&) {
                // Not connected: nothing can block on it.
            }
        }
    }
    requester_.reset();
    executor_.reset();
}

void SessionImpl::getTray(TrayCmd onSuccess, ErrorCmd onError) {
    executor_->execute(requester_, &Requester::doGetTray, std::move(onSuccess), std::move(onError));
}

void SessionImpl::getActiveTask(TaskCmd onSuccess, ErrorCmd onError) {
    executor_->execute(requester_, &Requester::doGetActiveTask, std::move(onSuccess), std::move(onError));
}

void SessionImpl::startTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) {
    executor_->execute(requester_, &Requester::doStartTask, task, std::move(onSuccess), std::move(onError));
}

void SessionImpl::cancelTask(const std::string& taskId, DoneCmd onSuccess, ErrorCmd onError) {
    executor_->execute(requester_, &Requester::doCancelTask, taskId, std::move(onSuccess), std::move(onError));
}

const Poco::URI& SessionImpl::uri() {
    if (!uriSupplier_->hasUri()) {
        uriSupplier_->loadUri();
    }
    return uriSupplier_->getUri();
}

std::shared_ptr<Poco::Net::HTTPClientSession> SessionImpl::connectedSession() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) {
            throw Poco::Net::ConnectionAbortedException("the session is closing");
        }
        if (clientSession_) {
            return clientSession_;
        }
    }
    std::shared_ptr<Poco::Net::HTTPClientSession> created(
        Poco::Net::HTTPSessionFactory::defaultFactory().createClientSession(uri()));
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) {
        created->abort();
        throw Poco::Net::ConnectionAbortedException("the session is closing");
    }
    clientSession_ = created;
    return created;
}

void SessionImpl::closeConnection(Poco::Net::HTTPClientSession& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    session.reset();
}

void SessionImpl::forgetSession() {
    std::lock_guard<std::mutex> lock(mutex_);
    clientSession_.reset();
}

void SessionImpl::doRequest(HTTPRequest& request, HTTPResponse::HTTPStatus expected, const BodyHandler& handleBody,
                            const ErrorCmd& onError) {
    std::shared_ptr<Poco::Net::HTTPClientSession> session;
    try {
        session = connectedSession();
        // The reused requests must name the host of this connection, not of an earlier one.
        request.erase(HTTPRequest::HOST);
        // Under the lock: a send may reconnect, and a connection made after the destructor's
        // abort would block the worker again.
        std::unique_lock<std::mutex> lock(mutex_);
        if (closing_) {
            throw Poco::Net::ConnectionAbortedException("the session is closing");
        }
        std::ostream& out = session->sendRequest(request);
        lock.unlock();
        if (out.fail()) {
            throw Poco::Net::NetException(
                "Error: Stream failed unexpectedly while sending HTTP request. Resetting stream");
        }
    } catch (const std::exception&) {
        // The address may have changed: read it again for the next request.
        uriSupplier_->resetUri();
        forgetSession();
        (*onError)(std::current_exception());
        return;
    }

    HTTPResponse response;
    std::istream* body = nullptr;
    try {
        body = &session->receiveResponse(response);
        if (response.getStatus() != expected) {
            throw exception::HttpResponseException(response.getStatus());
        }
    } catch (const std::exception&) {
        closeConnection(*session);
        (*onError)(std::current_exception());
        return;
    }

    std::exception_ptr readError;
    try {
        handleBody(*body);
    } catch (const std::exception&) {
        readError = std::current_exception();
    }
    // Whatever the handler left unread would be taken for the next answer on this
    // connection.
    try {
        body->clear();
        Poco::NullOutputStream rest;
        Poco::StreamCopier::copyStream(*body, rest, kCopyBufferSize);
        if (body->bad()) {
            closeConnection(*session);
        }
    } catch (const std::exception&) {
        closeConnection(*session);
    }
    if (readError) {
        (*onError)(readError);
    }
}

void SessionImpl::Requester::doGetTray(TrayCmd onSuccess, ErrorCmd onError) {
    std::shared_ptr<const dto::agent::TrayDto> tray;
    session->doRequest(session->trayRequest_, HTTPResponse::HTTP_OK,
                       [&](std::istream& body) { tray = dto::agent::TrayDto::create(body); }, onError);
    if (tray) {
        (*onSuccess)(tray);
    }
}

void SessionImpl::Requester::doGetActiveTask(TaskCmd onSuccess, ErrorCmd onError) {
    std::shared_ptr<const dto::agent::AgentTaskDto> task;
    session->doRequest(session->activeTaskRequest_, HTTPResponse::HTTP_OK,
                       [&](std::istream& body) { task = dto::agent::AgentTaskDto::create(body); }, onError);
    if (task) {
        (*onSuccess)(task);
    }
}

void SessionImpl::Requester::doStartTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) {
    if (task != types::AgentTask::Backup) {
        std::ostringstream name;
        name << task;
        (*onError)(std::make_exception_ptr(
            Poco::NotImplementedException("ServiceSessionFactory::doStartTask: " + name.str() + "not implemented")));
        return;
    }
    HTTPRequest request = bodilessPost(backupsPath());
    bool read = false;
    std::string taskId;
    session->doRequest(request, HTTPResponse::HTTP_CREATED,
                       [&](std::istream& body) {
                           taskId = readWholeBody(body);
                           if (taskId.empty()) {
                               throw std::runtime_error(
                                   "ServiceSessionFactory::doStartTask: Error: Could not stream taskId");
                           }
                           read = true;
                       },
                       onError);
    if (read) {
        (*onSuccess)(taskId);
    }
}

void SessionImpl::Requester::doCancelTask(std::string taskId, DoneCmd onSuccess, ErrorCmd onError) {
    HTTPRequest request = bodilessPost(cancelPath(taskId));
    bool read = false;
    session->doRequest(request, HTTPResponse::HTTP_OK,
                       [&](std::istream& body) {
                           const std::string answer = readWholeBody(body);
                           if (answer.empty()) {
                               std::cerr << "ServiceSessionFactory::doCancelTask: Failed to read response from stream"
                                         << std::endl;
                           } else {
                               std::cout << "ServiceSessionFactory::doCancelTask: Response: " << answer << std::endl;
                           }
                           read = true;
                       },
                       onError);
    if (read) {
        (*onSuccess)();
    }
}

}  // namespace tray
