/*
 * Waits for the network in slices that the guard sets, so that a deadline or an abort can end a
 * connect, a send or a receive. connect() runs a poll loop of its own because it has a second time
 * limit to watch, while sendBytes() and receiveBytes() share waitFor().
 */
#include "session/GuardedSocketImpl.h"

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include <chrono>

namespace tray {

namespace {
Poco::Timespan toTimespan(std::chrono::milliseconds duration) {
    // Timespan counts microseconds, so a slice of 50 ms becomes 50000.
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(duration.count()) * 1000);
}
}  // namespace

GuardedSocketImpl::GuardedSocketImpl(std::shared_ptr<RequestGuard> guard) : guard_(std::move(guard)) {}

GuardedSocketImpl::~GuardedSocketImpl() = default;

void GuardedSocketImpl::connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) {
    guard_->check();
    try {
        connectNB(address);
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::microseconds(timeout.totalMicroseconds());
        while (!poll(toTimespan(guard_->nextWait()), SELECT_READ | SELECT_WRITE | SELECT_ERROR)) {
            guard_->check();
            if (std::chrono::steady_clock::now() >= limit) {
                throw Poco::TimeoutException("connect timed out", address.toString());
            }
        }
        // A failed connect also makes the socket ready, so readiness proves nothing until the
        // pending error has been read.
        if (const int error = socketError()) {
            SocketImpl::error(error, address.toString());
        }
    } catch (const Poco::Exception&) {
        try {
            setBlocking(true);
        } catch (const Poco::Exception&) {
            // A socket that could not even be made; the connect's own error is the one to tell.
        }
        throw;
    }
    // connectNB() switched the socket to non-blocking mode, which must not outlast the connect.
    setBlocking(true);
}

void GuardedSocketImpl::waitFor(int mode) {
    for (;;) {
        guard_->check();
        // A pending error ends the wait as well, and is left to the send or receive that follows.
        if (poll(toTimespan(guard_->nextWait()), mode | SELECT_ERROR)) {
            return;
        }
    }
}

int GuardedSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    const char* next = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length) {
        waitFor(SELECT_WRITE);
        // One call may take only part of the data, so the guard is consulted again before each
        // further part.
        const int count = SocketImpl::sendBytes(next + sent, length - sent, flags);
        if (count <= 0) {
            break;
        }
        sent += count;
    }
    return sent;
}

int GuardedSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    waitFor(SELECT_READ);
    const int count = StreamSocketImpl::receiveBytes(buffer, length, flags);
    if (count > 0) {
        // SessionImpl::attempt() sends a request again only while this count is zero.
        guard_->noteReceived(count);
    }
    return count;
}

}  // namespace tray
