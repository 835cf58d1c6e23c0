#pragma once

#include "config/ApplicationConfig.h"
#include "tooltip/ToolTipRequest.h"
#include "tooltip/TrayIconToolTip.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace tray {

// Decides which of the competing tool tips the icon shows.
class ToolTipFactory {
public:
    // Applies the request and answers the tip to show now. Raises the precondition error
    // "ToolTipFactory: (Always expecting a least one tooltip in map of active tooltips) did
    // not evaluate to true" when no tip is left.
    virtual std::shared_ptr<const TrayIconToolTip> makeToolTip(const ToolTipRequest& request) = 0;
    virtual ~ToolTipFactory() = default;
};

// Every tip carries the brand's long name as its title.
class ToolTipFactoryImpl final : public ToolTipFactory {
public:
    explicit ToolTipFactoryImpl(std::shared_ptr<BrandConfig> brand);

    std::shared_ptr<const TrayIconToolTip> makeToolTip(const ToolTipRequest& request) override;

private:
    std::shared_ptr<const TrayIconToolTip> toolTipFor(const ToolTipRequest& request);

    std::shared_ptr<BrandConfig> brand_;
    std::map<int, std::shared_ptr<const TrayIconToolTip>> active_;
    // Tips made while brand data exists, reused for the same key and text.
    std::map<std::pair<int, std::string>, std::shared_ptr<const TrayIconToolTip>> made_;
};

} // namespace tray
