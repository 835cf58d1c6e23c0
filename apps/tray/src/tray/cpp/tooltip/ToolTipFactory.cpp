/*
 * Keeps the tips now set in a map by key and answers the one with the highest key after each
 * request.
 */
#include "tooltip/ToolTipFactory.h"

#include "errors/Checks.h"

namespace tray {

ToolTipFactoryImpl::ToolTipFactoryImpl(std::shared_ptr<BrandConfig> brand) : brand_(std::move(brand)) {
    if (!brand_) {
        requireArgument("brand");
    }
}

std::shared_ptr<const TrayIconToolTip> ToolTipFactoryImpl::makeToolTip(const ToolTipRequest& request) {
    active_.erase(request.clearKey);
    if (request.showKey != -1) {
        active_[request.showKey] = toolTipFor(request);
    }
    if (active_.empty()) {
        requireTrue("ToolTipFactory", "Always expecting a least one tooltip in map of active tooltips");
    }
    // The map is sorted by key, so its last entry wins: with 1 and 4 set, tip 4 shows.
    return active_.rbegin()->second;
}

std::shared_ptr<const TrayIconToolTip> ToolTipFactoryImpl::toolTipFor(const ToolTipRequest& request) {
    const BrandConfig::Data* brand = brand_->brand();
    if (!brand) {
        // Not kept in made_, so the same request gets the brand's own name once brand data exists.
        return std::make_shared<ToolTipImpl>(brand_->defaultBrandLongName(), request.text);
    }
    auto& made = made_[{request.showKey, request.text}];
    if (!made) {
        made = std::make_shared<ToolTipImpl>(brand->brandLongName(), request.text);
    }
    return made;
}

} // namespace tray
