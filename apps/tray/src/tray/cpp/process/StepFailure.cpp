/*
 * Turns failed system calls, thread starts and waits into Poco exceptions that carry the cause's
 * text and code.
 */
#include "process/StepFailure.h"

#include "errors/ErrUtils.h"

#include <boost/format.hpp>

namespace tray {

void raiseStepFailure(const std::string& step, const std::string& subject, DWORD error) {
    std::string reason = ErrUtils::formatSystemMessage(error);
    // System texts usually end in a line break, which would push the closing bracket onto a new
    // line: "Access is denied.\r\n" becomes "(error 5: Access is denied.)".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    // A caller may still read the thread's last error after catching.
    SetLastError(error);
    throw Poco::SystemException(step, subject + " (error " + std::to_string(error) + ": " + reason + ")",
                                static_cast<int>(error));
}

void raiseThreadStartFailure(const std::string& step, const std::string& subject, const std::system_error& error,
                             const std::string& aftermath) {
    const std::error_code& code = error.code();
    // The generic category holds errno values; another category is called by its own name, as in
    // "system error".
    const std::string kind =
        code.category() == std::generic_category() ? "C library error" : std::string(code.category().name()) + " error";
    std::string text = subject + " (" + kind + " " + std::to_string(code.value()) + ": " + code.message() + ")";
    if (!aftermath.empty()) {
        text += "; " + aftermath;
    }
    throw Poco::SystemException(step, text, code.value());
}

// Returned, not thrown, so the throw stands at the caller. The cause's code must be a Windows
// error number, as raiseStepFailure() stores it, since it is looked up as one here.
Poco::SystemException waitFailure(const Poco::SystemException& cause) {
    return Poco::SystemException((boost::format("Error: QorUiProcessFactory: Could not wait for process: %1%") %
                                  ErrUtils::formatSystemMessage(static_cast<DWORD>(cause.code())))
                                     .str(),
                                 cause, cause.code());
}

} // namespace tray
