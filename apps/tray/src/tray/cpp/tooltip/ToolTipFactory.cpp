#include "tooltip/ToolTipFactory.h"

#include "errors/Checks.h"

namespace tray {

ToolTipFactoryImpl::ToolTipFactoryImpl(std::shared_ptr<BrandConfig> brand) : brand_(std::move(brand)) {
    if (!brand_) {
        requireArgument("brand");
    }
}

std::shared_ptr<const TrayIconToolTip> ToolTipFactoryImpl::makeToolTip(const ToolTipSpec& spec) {
    active_.erase(spec.clearKey);
    if (spec.showKey != -1) {
        active_[spec.showKey] = toolTipFor(spec);
    }
    if (active_.empty()) {
        requireTrue("ToolTipFactory", "Always expecting a least one tooltip in map of active tooltips");
    }
    return active_.rbegin()->second;
}

std::shared_ptr<const TrayIconToolTip> ToolTipFactoryImpl::toolTipFor(const ToolTipSpec& spec) {
    const BrandConfig::Data* brand = brand_->brand();
    if (!brand) {
        return std::make_shared<ToolTipImpl>(brand_->defaultBrandLongName(), spec.text);
    }
    auto& made = made_[{spec.showKey, spec.text}];
    if (!made) {
        made = std::make_shared<ToolTipImpl>(brand->brandLongName(), spec.text);
    }
    return made;
}

} // namespace tray
