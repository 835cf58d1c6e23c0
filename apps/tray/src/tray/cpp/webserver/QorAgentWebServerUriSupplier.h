#pragma once

#include "webserver/AgentWebServerUriSupplier.h"

#include <memory>
#include <string>

namespace tray {

class QorAgentWebServerUriSupplierConfig;

// The agent web server named by the installation's webserver.json.
class QorAgentWebServerUriSupplier final : public AgentWebServerUriSupplier {
public:
    // Takes the path of webserver.json once; the file is read only by loadUri.
    explicit QorAgentWebServerUriSupplier(const QorAgentWebServerUriSupplierConfig& config);
    explicit QorAgentWebServerUriSupplier(std::wstring webServerJsonPath);
    ~QorAgentWebServerUriSupplier() override;

    bool hasUri() const override;
    // A file that cannot be opened raises WinApiException with the Windows error; an
    // unreadable one the read errors of its record.
    void loadUri() override;
    const Poco::URI& getUri() const override;
    void resetUri() override;

private:
    std::wstring path_;
    std::unique_ptr<Poco::URI> uri_;
};

}  // namespace tray
