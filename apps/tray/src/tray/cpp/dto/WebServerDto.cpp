/*
 * Reads the web server's address, port and protocol from a JSON stream once, in the constructor,
 * and later composes a URI from the stored values. A bad field makes create throw.
 */
#include "dto/WebServerDto.h"

#include "dto/JsonUtils.h"

#include <Poco/Exception.h>

#include <sstream>

namespace tray::dto::config {

namespace {
const std::string kContext = "WebServerDto";

std::uint16_t readPort(const Poco::JSON::Object& object) {
    const int port = json_utils::convertInt(object, "port", kContext);
    // The check must come before the narrowing cast: 65536 would become 0 and -1 would become
    // 65535. Port 0 passes.
    if (port < 0 || port > 65535) {
        throw Poco::RuntimeException("Error: Port out of range during parse of WebServerDto");
    }
    return static_cast<std::uint16_t>(port);
}

class Impl final : public WebServerDto {
public:
    // A missing or null protocol is read as "http"; address and port have no default.
    explicit Impl(Poco::JSON::Object::Ptr object)
        : object_(std::move(object)),
          address_(json_utils::extractString(*object_, "address", kContext)),
          port_(readPort(*object_)),
          protocol_(types::toWebProtocol(json_utils::extractOptional(*object_, "protocol", "http", kContext))) {}

    const std::string& address() const override { return address_; }
    std::uint16_t port() const override { return port_; }
    types::WebProtocol protocol() const override { return protocol_; }

    void uri(Poco::URI& uri) const override {
        std::ostringstream text;
        text << protocol_ << "://" << address_ << ':' << port_;
        // The new URI is parsed before it is assigned, so a syntax error leaves the caller's
        // object unchanged.
        uri = Poco::URI(text.str());
    }

private:
    Poco::JSON::Object::Ptr object_;
    std::string address_;
    std::uint16_t port_;
    types::WebProtocol protocol_;
};
}  // namespace

std::unique_ptr<WebServerDto> WebServerDto::create(std::istream& in) {
    return std::make_unique<Impl>(json_utils::parse(in, kContext));
}

}  // namespace tray::dto::config
