/*
 * Loads one picture in the constructor and keeps its handle until the destructor. A load that
 * fails is reported and does not throw, so an object with a null handle can result. Callers that
 * need a picture have to ask isLoaded().
 */
#include "icon/TrayIconImpl.h"

#include "config/Utf8.h"
#include "errors/ErrUtils.h"

#include <iostream>

namespace tray {

namespace {
constexpr int kIconSize = 16;

// The system's text for an error, without the line end it comes with, so that each
// report stays one line.
std::string reason(DWORD error) {
    std::string text = ErrUtils::formatSystemMessage(error);
    // A text ending in ".\r\n" loses the newline, then the carriage return, and keeps its full
    // stop; an empty text stays empty.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}
} // namespace

TrayIconImpl::TrayIconImpl(std::shared_ptr<const TrayIconConfig> config, const std::string& fileName,
                           std::string resourceName, int resourceId, HMODULE resources)
    : config_(std::move(config)), resourceName_(std::move(resourceName)) {
    // Reads config_, not config: the parameter was moved from in the initializer list and is null
    // here.
    const std::wstring path = fromUtf8(config_->brandImagePath(fileName).toString());
    handle_ = static_cast<HICON>(
        LoadImageW(nullptr, path.c_str(), IMAGE_ICON, kIconSize, kIconSize, LR_LOADFROMFILE));
    if (handle_) {
        return;
    }
    // Taken at once: writing the report may change the thread's last error.
    const DWORD fileError = GetLastError();
    std::cerr << "Could not load image " << fileName << " from brand location. Reason: " << reason(fileError)
              << std::endl;
    if (resourceId == -1) {
        return;
    }
    handle_ = static_cast<HICON>(LoadImageW(resources, MAKEINTRESOURCEW(resourceId), IMAGE_ICON, kIconSize,
                                            kIconSize, LR_DEFAULTCOLOR));
    if (!handle_) {
        const DWORD resourceError = GetLastError();
        std::cerr << "Could not load image with Resource Id " << resourceName_
                  << " from resource. Reason: " << reason(resourceError) << std::endl;
    }
}

TrayIconImpl::~TrayIconImpl() {
    // Neither LoadImageW call passes LR_SHARED, so the icon belongs to this object and must be
    // destroyed here. Handles given out by handle() end with it.
    if (handle_) {
        DestroyIcon(handle_);
    }
}

bool TrayIconImpl::isLoaded() const {
    return handle_ != nullptr;
}

const std::string& TrayIconImpl::resourceName() const {
    return resourceName_;
}

HICON TrayIconImpl::handle() const {
    return handle_;
}

} // namespace tray
