#pragma once

#include <string>

namespace tray {

// What the icon's tool tip shows: a title line and a text line (UTF-8).
class TrayIconToolTip {
public:
    virtual std::string title() const = 0;
    virtual std::string text() const = 0;
    virtual ~TrayIconToolTip() = default;
};

class ToolTipImpl final : public TrayIconToolTip {
public:
    ToolTipImpl(std::string title, std::string text) : title_(std::move(title)), text_(std::move(text)) {}
    std::string title() const override { return title_; }
    std::string text() const override { return text_; }

private:
    const std::string title_;
    const std::string text_;
};

} // namespace tray
