/*
 * Finds the running program's full path and splits it once into path, folder and file name. create
 * asks Windows for the path in UTF-16, converts it to UTF-8 and passes it to
 * applicationFileModelFor, which parses it by Windows path rules into a read-only model.
 */
#include "config/ApplicationFileModel.h"

#include "config/Utf8.h"
#include "errors/WinApiException.h"

#include <windows.h>

#include <vector>

namespace tray {
namespace {

class QorApplicationFileModel final : public ApplicationFileModel {
public:
    explicit QorApplicationFileModel(const std::string& filePath)
        : filePath_(filePath, Poco::Path::PATH_WINDOWS),
          folder_(filePath_.parent()),
          fileName_(filePath_.getFileName()) {}

    const Poco::Path& filePath() const override { return filePath_; }
    const Poco::Path& folder() const override { return folder_; }
    const std::string& fileName() const override { return fileName_; }

private:
    // Has to stay the first field: folder_ and fileName_ are computed from it, and fields are
    // initialised in declaration order.
    Poco::Path filePath_;
    Poco::Path folder_;
    std::string fileName_;
};

// GetModuleFileNameW cuts a long path to the buffer without failing on older systems;
// a full buffer therefore means "try a larger one".
std::wstring ownModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // A successful call need not reset the last error, so a stale ERROR_INSUFFICIENT_BUFFER
        // would make a complete path look cut.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throwLastError();
        }
        if (length < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::wstring(buffer.data(), length);
        }
        // Doubling from 260 reaches 33280, the first size past this limit; a path that does not
        // fit even there ends in an exception, not an endless loop.
        if (buffer.size() >= 32768) {
            throw WinApiException(ERROR_INSUFFICIENT_BUFFER);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::shared_ptr<ApplicationFileModel> ApplicationFileModel::create() {
    return applicationFileModelFor(toUtf8(ownModulePath()));
}

std::shared_ptr<ApplicationFileModel> applicationFileModelFor(const std::string& filePath) {
    return std::make_shared<QorApplicationFileModel>(filePath);
}

} // namespace tray
