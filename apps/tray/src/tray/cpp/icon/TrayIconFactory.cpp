/*
 * Loads every picture of the tray icon once, in the constructor, and afterwards only lends them
 * out. Each picture is tried as a brand file first and as a program resource second, so an
 * unreadable file does not stop construction. Callers get references, so nothing returned here may
 * be used after the factory is gone.
 */
#include "icon/TrayIconFactory.h"

#include "icon/IconResources.h"
#include "icon/TrayIconImpl.h"

#include <stdexcept>

namespace tray {

namespace {
const char kOnName[] = "IDI_VANTREL_ON";
const char kOffName[] = "IDI_VANTREL_OFF";

TrayIconFactory::Frames framesOf(const std::vector<std::unique_ptr<TrayIcon>>& icons) {
    TrayIconFactory::Frames frames;
    for (const auto& icon : icons) {
        frames.push_back(std::cref(*icon));
    }
    return frames;
}
} // namespace

TrayIconFactory::TrayIconFactory(std::shared_ptr<const TrayIconConfig> config, HMODULE resources)
    : config_(std::move(config)) {
    const auto load = [&](const char* file, const char* name, int id) {
        return std::make_unique<TrayIconImpl>(config_, file, name, id, resources);
    };
    onlineIcon_ = load("Runner1.ico", kOnName, IDI_VANTREL_ON);
    offlineIcon_ = load("Runner2.ico", kOffName, IDI_VANTREL_OFF);
    // Files 3, 4 and 5 appear twice and are loaded twice, so the seven frames each own their
    // handle. Played in order, the pictures climb from 3 to 6 and come back to 3.
    for (const char* file :
         {"Runner3.ico", "Runner4.ico", "Runner5.ico", "Runner6.ico", "Runner5.ico", "Runner4.ico", "Runner3.ico"}) {
        taskFrames_.push_back(load(file, kOnName, IDI_VANTREL_ON));
    }
    attentionFrames_.push_back(load("Runner2.ico", kOnName, IDI_VANTREL_ON));
    attentionFrames_.push_back(load("Runner1.ico", kOffName, IDI_VANTREL_OFF));
}

TrayIconFactory::~TrayIconFactory() = default;

const TrayIcon& TrayIconFactory::onlineIcon() const {
    return *onlineIcon_;
}

const TrayIcon& TrayIconFactory::offlineIcon() const {
    return *offlineIcon_;
}

TrayIconFactory::Frames TrayIconFactory::animationFrames(int animationType) const {
    switch (animationType) {
    case 0:
    case 1:
    case 2:
    case 3:
        return framesOf(taskFrames_);
    case 4:
        return framesOf(attentionFrames_);
    default:
        throw std::out_of_range("TrayIconFactory: Error: Unhandled animation type");
    }
}

} // namespace tray
