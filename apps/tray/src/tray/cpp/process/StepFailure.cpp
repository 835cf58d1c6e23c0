#include "process/StepFailure.h"

#include "errors/ErrUtils.h"

#include <Poco/Exception.h>

namespace tray {

void raiseStepFailure(const std::string& step, const std::string& subject, DWORD error) {
    std::string reason = ErrUtils::formatSystemMessage(error);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    // A caller may still read the thread's last error after catching.
    SetLastError(error);
    throw Poco::SystemException(step, subject + " (error " + std::to_string(error) + ": " + reason + ")",
                                static_cast<int>(error));
}

} // namespace tray
