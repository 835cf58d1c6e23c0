#pragma once

#include "config/ApplicationConfig.h"
#include "icon/TrayIcon.h"

#include <memory>
#include <string>

namespace tray {

// A 16 by 16 picture from the installation's brand images folder, or, when that file
// cannot be read, from an icon resource of the program. Each failed load is reported on
// standard error; a picture that could not be loaded at all leaves the icon unloaded.
class TrayIconImpl final : public TrayIcon {
public:
    // resourceId -1: no fallback. resources: the module that holds the fallback icons.
    TrayIconImpl(std::shared_ptr<const TrayIconConfig> config, const std::string& fileName,
                 std::string resourceName, int resourceId, HMODULE resources);
    ~TrayIconImpl() override;

    TrayIconImpl(const TrayIconImpl&) = delete;
    TrayIconImpl& operator=(const TrayIconImpl&) = delete;

    bool isLoaded() const override;
    const std::string& resourceName() const override;
    HICON handle() const override;

private:
    std::shared_ptr<const TrayIconConfig> config_;
    std::string resourceName_;
    HICON handle_ = nullptr;
};

} // namespace tray
