#pragma once

#include "balloon/TrayBalloon.h"
#include "config/ApplicationConfig.h"
#include "dto/NotificationDto.h"

#include <string>

namespace tray {

// A balloon titled with the brand's long name (the unbranded default without brand data),
// fixed when it is made.
class BrandedBalloon final : public TrayBalloon {
public:
    // An agent notification.
    BrandedBalloon(BrandConfig& brand, const dto::agent::NotificationDto& notification);
    // A message of the console launch.
    BrandedBalloon(BrandConfig& brand, types::NotificationLevel level, std::string text);

    types::NotificationLevel getType() const override;
    std::string getTitle() const override;
    std::string getText() const override;

private:
    types::NotificationLevel level_;
    std::string title_;
    std::string text_;
};

} // namespace tray
