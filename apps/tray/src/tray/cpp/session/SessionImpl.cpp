/*
 * Runs the tray's requests to the agent one after another on a worker thread and reports each
 * through the caller's commands. The public methods pass a Requester member to the executor; that
 * member calls doRequest(), which sets the deadline and makes one or two calls of attempt().
 * attempt() connects if needed, sends, checks the answer's head and lets a handler read the
 * bounded body. The client session is kept between requests, so each answer must be read to its
 * end or its connection dropped.
 */
#include "session/SessionImpl.h"

#include "dto/AgentTaskDto.h"
#include "dto/TrayDto.h"
#include "functional/ThreadCmdExecutor.h"
#include "session/AnswerTooLargeException.h"
#include "session/BoundedBody.h"
#include "session/HttpResponseException.h"
#include "session/TrayHTTPSessionInstantiator.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSessionFactory.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <tuple>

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
    // The id "a/b c" becomes "a%2Fb%20c", which gives the path "/api/v1/tasks/a%2Fb%20c/cancel".
    Poco::URI::encode(taskId, "/?#[]@!$&'()*+,;=:", segment);
    return prefix + segment + suffix;
}

// A body cut off at the limit ends like a short one here, so the text may be incomplete. attempt()
// notices that when it drains the body, and the success command is then not called.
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
    // The explicit zero length tells the agent that the request ends with its headers.
    request.setContentLength(0);
    return request;
}
}  // namespace

SessionImpl::SessionImpl(std::shared_ptr<AgentWebServerUriSupplier> uriSupplier)
    : SessionImpl(std::move(uriSupplier), ServiceSessionFactory::kDefaultLimits) {}

SessionImpl::SessionImpl(std::shared_ptr<AgentWebServerUriSupplier> uriSupplier,
                         const ServiceSessionFactory::RequestLimits& limits)
    : uriSupplier_(std::move(uriSupplier)),
      limits_(limits),
      guard_(std::make_shared<RequestGuard>()),
      trayRequest_(keepAliveGet(trayPath())),
      activeTaskRequest_(keepAliveGet(activeTaskPath())),
      executor_(std::make_unique<ThreadCmdExecutor>()),
      requester_(std::make_shared<Requester>(Requester{this})) {}

// The abort comes first, so that a request in progress gives up at its next guard check. The
// requester and the executor are then released while the guard, the supplier and the connection
// still exist, because a running request reaches them through the Requester's raw pointer.
SessionImpl::~SessionImpl() {
    guard_->abort();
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

// Called only when a new client session is needed. A std::exception from the supplier passes
// through connectedSession() to attempt(), which reports it as a failed send.
const Poco::URI& SessionImpl::uri() {
    if (!uriSupplier_->hasUri()) {
        uriSupplier_->loadUri();
    }
    return uriSupplier_->getUri();
}

std::pair<std::shared_ptr<Poco::Net::HTTPClientSession>, bool> SessionImpl::connectedSession() {
    guard_->check();
    if (clientSession_) {
        return {clientSession_, false};
    }
    // The instantiator returns a session that is already connected and gives up ownership of it.
    // If it throws, clientSession_ stays empty and the next request starts over.
    clientSession_.reset(Poco::Net::HTTPSessionFactory::defaultFactory().createClientSession(uri()));
    return {clientSession_, true};
}

bool SessionImpl::doRequest(HTTPRequest& request, HTTPResponse::HTTPStatus expected, const BodyHandler& handleBody,
                            const ErrorCmd& onError) {
    // The sessions that the library's factory makes during this request carry the guard.
    const RequestGuard::Scope scope(guard_);
    // Begun once for both attempts, so a second one gets only the time that is left: with a limit
    // of 1000 ms, a first attempt of 300 ms leaves 700 ms.
    guard_->begin(limits_.deadline);
    struct End {
        RequestGuard& guard;
        // A destructor does this so that the deadline is also lifted when an error command throws.
        ~End() { guard.end(); }
    } end{*guard_};

    // Only a request that can safely reach the agent twice is sent again.
    const bool idempotent = request.getMethod() == HTTPRequest::HTTP_GET;
    Outcome outcome = attempt(request, expected, handleBody, onError, idempotent);
    if (outcome == Outcome::RetryOnFreshConnection) {
        // With mayRetry false, a second failure is reported instead of asking for a third attempt.
        outcome = attempt(request, expected, handleBody, onError, false);
    }
    return outcome == Outcome::Done;
}

// Works in three phases: send, read the head, read the body. A phase that fails calls the error
// command once and returns Failed; RetryOnFreshConnection is the one unsuccessful outcome that has
// reported nothing yet.
SessionImpl::Outcome SessionImpl::attempt(HTTPRequest& request, HTTPResponse::HTTPStatus expected,
                                          const BodyHandler& handleBody, const ErrorCmd& onError, bool mayRetry) {
    std::shared_ptr<Poco::Net::HTTPClientSession> session;
    // A connection that served an earlier answer, and that this send did not replace.
    bool reused = false;
    try {
        bool created = false;
        std::tie(session, created) = connectedSession();
        const auto* trayConnection = dynamic_cast<const TrayHTTPClientSession*>(session.get());
        // sendRequest() may reconnect by itself, which shows only in this count. A kept session
        // with count 1 before and after the send has reused its connection; 1 before and 2 after
        // means a fresh one, for which an idle close is no explanation of a failure.
        const int connectionsBefore = trayConnection ? trayConnection->connections() : 0;
        // The reused requests must name the host of this connection, not of an earlier one.
        request.erase(HTTPRequest::HOST);
        // From here the count covers this attempt alone, so bytes of an earlier one cannot prevent
        // or permit a retry.
        guard_->resetReceived();
        std::ostream& out = session->sendRequest(request);
        if (out.fail()) {
            throw Poco::Net::NetException(
                "Error: Stream failed unexpectedly while sending HTTP request. Resetting stream");
        }
        reused = !created && trayConnection && trayConnection->connections() == connectionsBefore;
    } catch (const std::exception&) {
        // The address may have changed: read it again for the next request.
        uriSupplier_->resetUri();
        // Dropping the whole session, not just its socket, makes the next request go through uri()
        // again and so follow a changed address.
        clientSession_.reset();
        (*onError)(std::current_exception());
        return Outcome::Failed;
    }

    HTTPResponse response;
    std::istream* body = nullptr;
    try {
        body = &session->receiveResponse(response);
        if (response.getStatus() != expected) {
            // The body of an unexpected answer is left unread, so the catch below has to drop the
            // connection.
            throw exception::HttpResponseException(response.getStatus());
        }
        // Refused before a byte of it is read.
        if (response.hasContentLength() && response.getContentLength64() > limits_.maxAnswerBytes) {
            throw exception::AnswerTooLargeException(limits_.maxAnswerBytes);
        }
    } catch (const std::exception&) {
        // The library connects again to the same address on the next send.
        session->reset();
        // An agent may close a kept connection while it is idle; the request then finds it
        // closed before any byte of an answer came back, and is sent once more on a new one.
        if (mayRetry && reused && guard_->received() == 0 && !guard_->aborted() && !guard_->expired()) {
            // The error command has not been called at this point, so the caller hears only of the
            // second attempt's result. An answer with the wrong status does not get here, since
            // its head already counts as received.
            return Outcome::RetryOnFreshConnection;
        }
        (*onError)(std::current_exception());
        return Outcome::Failed;
    }

    // Enforces the limit while reading, which also covers an answer that declares no length, such
    // as a chunked one.
    BoundedBody bounded(*body, limits_.maxAnswerBytes);
    std::istream boundedBody(&bounded);
    std::exception_ptr readError;
    try {
        handleBody(boundedBody);
    } catch (const std::exception&) {
        // Kept for later instead of returning now: if the rest of the body drains cleanly, the
        // connection stays usable even though this request failed.
        readError = std::current_exception();
    }
    // Whatever the handler left unread would be taken for the next answer on this
    // connection; the rest is read only up to the limit, and within the deadline.
    if (!bounded.drain()) {
        // The position in the stream is no longer at the start of a next answer, so the connection
        // must not be used again.
        session->reset();
        // What went wrong underneath explains the handler's failure, if it failed.
        if (bounded.failure()) {
            readError = bounded.failure();
        } else if (bounded.exceeded()) {
            // Replaces a parse error from the handler too, because a body cut at the limit may
            // look merely malformed. It also fails a request whose handler was content with the
            // part it read.
            readError = std::make_exception_ptr(exception::AnswerTooLargeException(limits_.maxAnswerBytes));
        }
    }
    if (readError) {
        (*onError)(readError);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// The handler only stores the parsed object. The success command runs after doRequest() has
// returned, so it is not called for a body that fails while draining, and its own running time
// does not count against the deadline.
void SessionImpl::Requester::doGetTray(TrayCmd onSuccess, ErrorCmd onError) {
    std::shared_ptr<const dto::agent::TrayDto> tray;
    const bool done = session->doRequest(session->trayRequest_, HTTPResponse::HTTP_OK,
                                         [&](std::istream& body) { tray = dto::agent::TrayDto::create(body); }, onError);
    if (done && tray) {
        (*onSuccess)(tray);
    }
}

void SessionImpl::Requester::doGetActiveTask(TaskCmd onSuccess, ErrorCmd onError) {
    std::shared_ptr<const dto::agent::AgentTaskDto> task;
    const bool done = session->doRequest(session->activeTaskRequest_, HTTPResponse::HTTP_OK,
                                         [&](std::istream& body) { task = dto::agent::AgentTaskDto::create(body); },
                                         onError);
    if (done && task) {
        (*onSuccess)(task);
    }
}

void SessionImpl::Requester::doStartTask(types::AgentTask task, TaskIdCmd onSuccess, ErrorCmd onError) {
    // Any other task is turned down through the error command before a connection is touched.
    if (task != types::AgentTask::Backup) {
        std::ostringstream name;
        name << task;
        (*onError)(std::make_exception_ptr(
            Poco::NotImplementedException("ServiceSessionFactory::doStartTask: " + name.str() + "not implemented")));
        return;
    }
    // As a POST this is not sent a second time after a lost connection, since the agent might then
    // start two backups.
    HTTPRequest request = bodilessPost(backupsPath());
    bool read = false;
    std::string taskId;
    const bool done = session->doRequest(request, HTTPResponse::HTTP_CREATED,
                       [&](std::istream& body) {
                           taskId = readWholeBody(body);
                           if (taskId.empty()) {
                               // attempt() catches this and passes it to the error command, so an
                               // empty id is a failure although the status was right.
                               throw std::runtime_error(
                                   "ServiceSessionFactory::doStartTask: Error: Could not stream taskId");
                           }
                           read = true;
                       },
                       onError);
    if (done && read) {
        (*onSuccess)(taskId);
    }
}

void SessionImpl::Requester::doCancelTask(std::string taskId, DoneCmd onSuccess, ErrorCmd onError) {
    HTTPRequest request = bodilessPost(cancelPath(taskId));
    bool read = false;
    const bool done = session->doRequest(request, HTTPResponse::HTTP_OK,
                       [&](std::istream& body) {
                           const std::string answer = readWholeBody(body);
                           // Unlike in doStartTask(), an empty answer is only logged: the expected
                           // status and a cleanly read body are enough for success.
                           if (answer.empty()) {
                               std::cerr << "ServiceSessionFactory::doCancelTask: Failed to read response from stream"
                                         << std::endl;
                           } else {
                               std::cout << "ServiceSessionFactory::doCancelTask: Response: " << answer << std::endl;
                           }
                           read = true;
                       },
                       onError);
    if (done && read) {
        (*onSuccess)();
    }
}

}  // namespace tray
