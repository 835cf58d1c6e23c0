/*
 * Copies level, title and text at construction, so a balloon no longer depends on the notification
 * or brand data it was made from.
 */
#include "balloon/BrandedBalloon.h"

namespace tray {

namespace {
// The brand data may be null, so it is tested first. Returning by value gives the balloon its own
// copy of the title.
std::string brandLongName(BrandConfig& brand) {
    const BrandConfig::Data* data = brand.brand();
    return data ? data->brandLongName() : brand.defaultBrandLongName();
}
} // namespace

BrandedBalloon::BrandedBalloon(BrandConfig& brand, const dto::agent::NotificationDto& notification)
    : level_(notification.level()), title_(brandLongName(brand)), text_(notification.message()) {}

BrandedBalloon::BrandedBalloon(BrandConfig& brand, types::NotificationLevel level, std::string text)
    : level_(level), title_(brandLongName(brand)), text_(std::move(text)) {}

types::NotificationLevel BrandedBalloon::getType() const {
    return level_;
}

std::string BrandedBalloon::getTitle() const {
    return title_;
}

std::string BrandedBalloon::getText() const {
    return text_;
}

} // namespace tray
