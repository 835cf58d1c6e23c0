#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSessionInstantiator.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>

#include <vector>

namespace tray {

// A client session to one resolved address; it can connect before the first request.
class TrayHTTPClientSession final : public Poco::Net::HTTPClientSession {
public:
    explicit TrayHTTPClientSession(const Poco::Net::SocketAddress& address);
    ~TrayHTTPClientSession() override;

    void connectNow();
};

// The tray's maker of "http" client sessions: resolves the host, tries its addresses IPv4
// first, and hands back the first session that connected.
class TrayHTTPSessionInstantiator final : public Poco::Net::HTTPSessionInstantiator {
public:
    Poco::Net::HTTPClientSession* createClientSession(const Poco::URI& uri) override;
};

// The addresses in the order they are tried: IPv4 before IPv6, each family in the
// resolver's order.
std::vector<Poco::Net::IPAddress> connectionOrder(std::vector<Poco::Net::IPAddress> addresses);

}  // namespace tray
