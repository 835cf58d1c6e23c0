#pragma once

#include <optional>
#include <string>

namespace tray {

// The automatic upgrade of the tray. Only its configuration exists so far; the
// controller joins here with the self-upgrade.
class AutoUpgradeController {
public:
    class Config {
    public:
        // tray.application.filename of tray.properties beside the running program.
        virtual std::optional<std::string> trayApplicationFileName() const = 0;
        virtual ~Config() = default;
    };
};

} // namespace tray
