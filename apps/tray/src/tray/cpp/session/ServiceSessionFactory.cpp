/*
 * Ties the making of sessions to the process-wide setup they rely on. Building Impl starts the
 * network library and registers the maker of "http" client sessions; createSession() then hands
 * the shared URI supplier and the request limits to a new SessionImpl. Destroying the factory
 * undoes the setup in reverse order.
 */
#include "session/ServiceSessionFactory.h"

#include "errors/Checks.h"
#include "session/SessionImpl.h"
#include "session/TrayHTTPSessionInstantiator.h"

#include <Poco/Net/HTTPSessionFactory.h>
#include <Poco/Net/Net.h>

namespace tray {

namespace {
// Windows sockets work only between WSAStartup and WSACleanup; the library's own automatic
// start is not linked into a static program.
struct NetworkUse {
    NetworkUse() { Poco::Net::initializeNetwork(); }
    ~NetworkUse() { Poco::Net::uninitializeNetwork(); }
    NetworkUse(const NetworkUse&) = delete;
    NetworkUse& operator=(const NetworkUse&) = delete;
};

// Registers the tray's session maker for "http" with the library's process-wide factory
// for as long as it exists.
struct SessionInstantiatorRegistrar {
    SessionInstantiatorRegistrar() {
        // The library's factory takes ownership of the instantiator, so nothing here deletes it.
        Poco::Net::HTTPSessionFactory::defaultFactory().registerProtocol("http", new TrayHTTPSessionInstantiator);
    }
    ~SessionInstantiatorRegistrar() { Poco::Net::HTTPSessionFactory::defaultFactory().unregisterProtocol("http"); }
    SessionInstantiatorRegistrar(const SessionInstantiatorRegistrar&) = delete;
    SessionInstantiatorRegistrar& operator=(const SessionInstantiatorRegistrar&) = delete;
};
}  // namespace

class ServiceSessionFactory::Impl {
public:
    explicit Impl(std::unique_ptr<AgentWebServerUriSupplier> uriSupplier) {
        if (!uriSupplier) {
            // Raised from the constructor's body, when the members are already built: their
            // destructors undo the registration and the network start.
            requireArgument("uriSupplier");
        }
        uriSupplier_ = std::move(uriSupplier);
    }

    std::shared_ptr<Session> createSession(const RequestLimits& limits) {
        return std::make_shared<SessionImpl>(uriSupplier_, limits);
    }

private:
    // Declared before registrar_, so that the network is started before the protocol is registered
    // and stopped only after it is unregistered.
    NetworkUse network_;
    SessionInstantiatorRegistrar registrar_;
    // Shared because each session keeps its own reference to the one supplier.
    std::shared_ptr<AgentWebServerUriSupplier> uriSupplier_;
};

ServiceSessionFactory::ServiceSessionFactory(std::unique_ptr<AgentWebServerUriSupplier> uriSupplier)
    : impl_(std::make_unique<Impl>(std::move(uriSupplier))) {}

ServiceSessionFactory::~ServiceSessionFactory() = default;

std::shared_ptr<ServiceSessionFactory::Session> ServiceSessionFactory::createSession() {
    return impl_->createSession(kDefaultLimits);
}

std::shared_ptr<ServiceSessionFactory::Session> ServiceSessionFactory::createSession(const RequestLimits& limits) {
    return impl_->createSession(limits);
}

}  // namespace tray
