#pragma once

#include <Poco/Path.h>

#include <memory>
#include <string>

namespace tray {

// Where the running program lies.
class ApplicationFileModel {
public:
    virtual const Poco::Path& filePath() const = 0;
    virtual const Poco::Path& folder() const = 0;
    virtual const std::string& fileName() const = 0;
    virtual ~ApplicationFileModel() = default;

    // Raises WinApiException when the program's path cannot be had.
    static std::shared_ptr<ApplicationFileModel> create();
};

// The model of a given program path (UTF-8).
std::shared_ptr<ApplicationFileModel> applicationFileModelFor(const std::string& filePath);

} // namespace tray
