#pragma once

#include "dto/AgentTypes.h"

#include <Poco/URI.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace tray::dto::config {

// The content of webserver.json: where the agent web server listens.
class WebServerDto {
public:
    virtual const std::string& address() const = 0;
    virtual std::uint16_t port() const = 0;
    virtual types::WebProtocol protocol() const = 0;
    // Fills the URI "<PROTOCOL>://<address>:<port>"; a port of 0 raises Poco::SyntaxException.
    virtual void uri(Poco::URI& uri) const = 0;
    virtual ~WebServerDto() = default;

    static std::unique_ptr<WebServerDto> create(std::istream& in);
};

}  // namespace tray::dto::config
