#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include "session/RequestGuard.h"

#include <Poco/Net/HTTPSessionInstantiator.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>

#include <memory>
#include <vector>

namespace tray {

// A client session to one resolved address; it can connect before the first request. With
// a guard, every connection it makes (also the library's own reconnects inside a send) is
// bounded by the guard's deadline and abort.
class TrayHTTPClientSession final : public Poco::Net::HTTPClientSession {
public:
    explicit TrayHTTPClientSession(const Poco::Net::SocketAddress& address);
    TrayHTTPClientSession(const Poco::Net::SocketAddress& address, std::shared_ptr<RequestGuard> guard);
    ~TrayHTTPClientSession() override;

    void connectNow();
    // How many connections this session has made so far.
    int connections() const { return connections_; }

protected:
    void connect(const Poco::Net::SocketAddress& address) override;

private:
    std::shared_ptr<RequestGuard> guard_;
    int connections_ = 0;
};

// The tray's maker of "http" client sessions: resolves the host, tries its addresses IPv4
// first, and hands back the first session that connected. The sessions it makes on a
// thread that runs a guarded request (RequestGuard::current) carry that guard.
class TrayHTTPSessionInstantiator final : public Poco::Net::HTTPSessionInstantiator {
public:
    Poco::Net::HTTPClientSession* createClientSession(const Poco::URI& uri) override;
};

// The addresses in the order they are tried: IPv4 before IPv6, each family in the
// resolver's order.
std::vector<Poco::Net::IPAddress> connectionOrder(std::vector<Poco::Net::IPAddress> addresses);

}  // namespace tray
