/*
 * Turns the contents of webserver.json into a URI and holds it until the next load or reset. A
 * null uri_ means nothing is loaded, so loadUri must have succeeded before getUri is called.
 */
#include "webserver/QorAgentWebServerUriSupplier.h"

#include "config/ApplicationConfig.h"
#include "config/Utf8.h"
#include "dto/WebServerDto.h"
#include "errors/Checks.h"
#include "webserver/WholeFile.h"

#include <sstream>

namespace tray {

QorAgentWebServerUriSupplier::QorAgentWebServerUriSupplier(const QorAgentWebServerUriSupplierConfig& config)
    : QorAgentWebServerUriSupplier(fromUtf8(config.webServerJsonPath().toString())) {}

QorAgentWebServerUriSupplier::QorAgentWebServerUriSupplier(std::wstring webServerJsonPath)
    : path_(std::move(webServerJsonPath)) {}

QorAgentWebServerUriSupplier::~QorAgentWebServerUriSupplier() = default;

bool QorAgentWebServerUriSupplier::hasUri() const { return uri_ != nullptr; }

void QorAgentWebServerUriSupplier::loadUri() {
    try {
        std::istringstream content(readWholeFile(path_));
        const auto webServer = dto::config::WebServerDto::create(content);
        // Filled apart from uri_ and moved in last, so the member never holds a half-read address.
        auto uri = std::make_unique<Poco::URI>();
        webServer->uri(*uri);
        uri_ = std::move(uri);
    } catch (const std::exception&) {
        // Also drops the address of an earlier successful load, so hasUri is false after the
        // caller gets the exception.
        resetUri();
        throw;
    }
}

const Poco::URI& QorAgentWebServerUriSupplier::getUri() const {
    if (!uri_) {
        requireArgument("uri");
    }
    return *uri_;
}

void QorAgentWebServerUriSupplier::resetUri() { uri_.reset(); }

}  // namespace tray
