#pragma once

#include <windows.h>

#include <string>

namespace tray {

// One picture of the notification-area icon.
class TrayIcon {
public:
    // A picture was loaded, from the brand folder or from the program's resources.
    virtual bool isLoaded() const = 0;
    // The name of the fallback resource, for messages ("IDI_VANTREL_ON", "IDI_VANTREL_OFF").
    virtual const std::string& resourceName() const = 0;
    virtual HICON handle() const = 0;
    virtual ~TrayIcon() = default;
};

} // namespace tray
