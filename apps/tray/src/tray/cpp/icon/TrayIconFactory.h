#pragma once

#include "config/ApplicationConfig.h"
#include "icon/TrayIcon.h"

#include <functional>
#include <memory>
#include <vector>

namespace tray {

// The icon set, loaded once: online and offline pictures, the seven frames of a running
// task and the two frames of the attention blink.
class TrayIconFactory {
public:
    using Frames = std::vector<std::reference_wrapper<const TrayIcon>>;

    // resources: the module whose icon resources 145 and 146 stand in for unreadable files.
    explicit TrayIconFactory(std::shared_ptr<const TrayIconConfig> config,
                             HMODULE resources = GetModuleHandleW(nullptr));
    ~TrayIconFactory();

    TrayIconFactory(const TrayIconFactory&) = delete;
    TrayIconFactory& operator=(const TrayIconFactory&) = delete;

    const TrayIcon& onlineIcon() const;
    const TrayIcon& offlineIcon() const;
    // Types 0 to 3 (a running task) the task frames, 4 the attention blink; any other
    // raises std::out_of_range "TrayIconFactory: Error: Unhandled animation type".
    Frames animationFrames(int animationType) const;

private:
    std::shared_ptr<const TrayIconConfig> config_;
    std::unique_ptr<TrayIcon> onlineIcon_;
    std::unique_ptr<TrayIcon> offlineIcon_;
    std::vector<std::unique_ptr<TrayIcon>> taskFrames_;
    std::vector<std::unique_ptr<TrayIcon>> attentionFrames_;
};

} // namespace tray
