#pragma once

#include <Poco/URI.h>

namespace tray {

// Where the agent web server listens. Used only by the session's worker thread.
class AgentWebServerUriSupplier {
public:
    virtual bool hasUri() const = 0;
    // Reads the address anew; a failure leaves no URI behind.
    virtual void loadUri() = 0;
    // The loaded URI; without one, "Argument (uri) out of range".
    virtual const Poco::URI& getUri() const = 0;
    virtual void resetUri() = 0;
    virtual ~AgentWebServerUriSupplier() = default;
};

}  // namespace tray
