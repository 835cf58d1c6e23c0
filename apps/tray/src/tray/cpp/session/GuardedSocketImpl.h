#pragma once

#include "session/RequestGuard.h"

#include <Poco/Net/StreamSocketImpl.h>

#include <memory>

namespace tray {

// A TCP socket of the agent session that waits for the network only in short slices and
// consults the session's guard between them: a connect, a send or a receive ends with the
// guard's error once the request's deadline has passed or the session is aborted. It never
// needs another thread to shut it down, so no thread but its owner ever touches it.
class GuardedSocketImpl final : public Poco::Net::StreamSocketImpl {
public:
    explicit GuardedSocketImpl(std::shared_ptr<RequestGuard> guard);

    using Poco::Net::StreamSocketImpl::connect;
    // Bounded by `timeout` as well as by the guard.
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override;
    using Poco::Net::StreamSocketImpl::sendBytes;
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    using Poco::Net::StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags = 0) override;

protected:
    ~GuardedSocketImpl() override;

private:
    // Returns once the socket is ready for `mode`; raises the guard's error otherwise.
    void waitFor(int mode);

    std::shared_ptr<RequestGuard> guard_;
};

}  // namespace tray
