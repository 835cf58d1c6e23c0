/*
 * Makes the connections on which the agent requests travel. createClientSession() takes the guard
 * of the running request, resolves the host and tries the addresses in turn until one connects.
 * The session keeps that guard and puts a guarded socket under each later connection as well,
 * whichever request causes it.
 */
#include "session/TrayHTTPSessionInstantiator.h"

#include "session/GuardedSocketImpl.h"

#include <Poco/Bugcheck.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <memory>

namespace tray {

TrayHTTPClientSession::TrayHTTPClientSession(const Poco::Net::SocketAddress& address)
    : Poco::Net::HTTPClientSession(address) {}

TrayHTTPClientSession::TrayHTTPClientSession(const Poco::Net::SocketAddress& address,
                                             std::shared_ptr<RequestGuard> guard)
    : Poco::Net::HTTPClientSession(address), guard_(std::move(guard)) {}

TrayHTTPClientSession::~TrayHTTPClientSession() = default;

void TrayHTTPClientSession::connectNow() { reconnect(); }

void TrayHTTPClientSession::connect(const Poco::Net::SocketAddress& address) {
    if (guard_) {
        // Has to precede the base class's connect, which works on the attached socket. Each
        // connection gets a new one, and StreamSocket takes ownership of it.
        attachSocket(Poco::Net::StreamSocket(new GuardedSocketImpl(guard_)));
    }
    // Counted before the connect, so an attempt that fails counts too. SessionImpl::attempt()
    // compares this number before and after a send.
    ++connections_;
    Poco::Net::HTTPClientSession::connect(address);
}

std::vector<Poco::Net::IPAddress> connectionOrder(std::vector<Poco::Net::IPAddress> addresses) {
    // The sort must be stable to keep the resolver's order: v6a, v4a, v6b, v4b becomes v4a, v4b,
    // v6a, v6b.
    std::stable_sort(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) {
        return a.family() == Poco::Net::IPAddress::IPv4 && b.family() != Poco::Net::IPAddress::IPv4;
    });
    return addresses;
}

Poco::Net::HTTPClientSession* TrayHTTPSessionInstantiator::createClientSession(const Poco::URI& uri) {
    poco_assert(uri.getScheme() == "http");
    const std::shared_ptr<RequestGuard> guard = RequestGuard::current();
    if (guard) {
        guard->check();
    }
    const Poco::Net::HostEntry host = Poco::Net::DNS::hostByName(
        uri.getHost(), Poco::Net::DNS::DNS_HINT_AI_CANONNAME | Poco::Net::DNS::DNS_HINT_AI_ALL);
    for (const Poco::Net::IPAddress& address : connectionOrder(host.addresses())) {
        if (guard) {
            // Several addresses share one deadline, so none is tried once it has passed or the
            // session is aborted.
            guard->check();
        }
        auto session =
            std::make_unique<TrayHTTPClientSession>(Poco::Net::SocketAddress(address, uri.getPort()), guard);
        if (!getProxyConfig().host.empty()) {
            session->setProxyConfig(getProxyConfig());
        }
        session->setKeepAlive(true);
        try {
            session->connectNow();
        } catch (const Poco::Net::ConnectionRefusedException&) {
            // Only a refusal moves on to the next address; a timeout, an abort or another error
            // ends the search and reaches the caller.
            continue;
        }
        // The caller becomes the owner; until here the unique_ptr deletes a session whose connect
        // threw.
        return session.release();
    }
    // Reached when every address refused, or when the resolver returned none.
    throw Poco::Net::ConnectionRefusedException("TrayHTTPClientSession: Could not create client session to " +
                                                uri.toString());
}

}  // namespace tray
