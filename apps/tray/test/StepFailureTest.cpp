// What a failed step of a console's life says: the step, its subject, which kind of error it
// was with its number and text, and the error again as the exception's code, also when the
// failure is reported around the one that caused it.
#include "errors/ErrUtils.h"
#include "process/StepFailure.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

namespace tray {
namespace {

// Each case raises one failure, and the loop checks its display text, its code and whether a cause
// is nested inside it.
TEST(StepFailure, EachFailureNamesItsKindOfErrorAndCarriesItsCode) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        // Compared as a prefix, because the wording Windows gives for an error number depends on
        // the system's language; such expectations stop right after the number.
        std::string displayText; // how the display text begins
        int code;
        std::string nested; // how the nested exception's display text begins; empty: none
    };
    // Expected start of the cause in the last case, where the failed exit code query is wrapped by
    // the failed wait.
    const std::string exitCodeUnread = "System exception: Cannot get exit code for process: 42 (error 5: ";
    const std::vector<Case> cases{
        {"a system call", [] { raiseStepFailure("Cannot launch process", "x.exe", ERROR_FILE_NOT_FOUND); },
         "System exception: Cannot launch process: x.exe (error 2: ", ERROR_FILE_NOT_FOUND, ""},
        {"a thread the C library could not start",
         [] {
             // The error number belongs to the C library, not to Windows, so the text must say so
             // and take its message from the generic category. That message can be computed here,
             // so the expectation runs to the closing bracket.
             raiseThreadStartFailure("Cannot start the threads for process", "x.exe",
                                     std::system_error(EAGAIN, std::generic_category()));
         },
         "System exception: Cannot start the threads for process: x.exe (C library error " + std::to_string(EAGAIN) +
             ": " + std::generic_category().message(EAGAIN) + ")",
         EAGAIN, ""},
        {"a thread that could not start, and what it left running",
         [] {
             // The extra argument is appended after the bracket and a semicolon; the code stays
             // that of the failed start, not the 5 named in the appended text.
             raiseThreadStartFailure("Cannot start the threads for process", "x.exe",
                                     std::system_error(EAGAIN, std::generic_category()),
                                     "the process still runs: cannot kill process: 42 (error 5: Access denied.)");
         },
         "System exception: Cannot start the threads for process: x.exe (C library error " + std::to_string(EAGAIN) +
             ": " + std::generic_category().message(EAGAIN) +
             "); the process still runs: cannot kill process: 42 (error 5: Access denied.)",
         EAGAIN, ""},
        {"a wait that failed on the exit code",
         [] {
             // Raises the inner failure first and wraps it while it is being handled. The outer
             // exception must repeat the cause's code, 5, and keep the cause nested.
             try {
                 raiseStepFailure("Cannot get exit code for process", "42", ERROR_ACCESS_DENIED);
             } catch (const Poco::SystemException& cause) {
                 throw waitFailure(cause);
             }
         },
         "System exception: Error: QorUiProcessFactory: Could not wait for process: " +
             ErrUtils::formatSystemMessage(ERROR_ACCESS_DENIED),
         ERROR_ACCESS_DENIED, exitCodeUnread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised";
        } catch (const Poco::SystemException& error) {
            // A find result of 0 means the text begins with the expected part; a match further in
            // would fail.
            EXPECT_EQ(0u, error.displayText().find(c.displayText)) << error.displayText();
            EXPECT_EQ(c.code, error.code());
            if (c.nested.empty()) {
                EXPECT_EQ(nullptr, error.nested());
            } else if (error.nested() == nullptr) {
                // Handled apart from the comparison below, so a missing cause is reported and not
                // dereferenced.
                ADD_FAILURE() << "no cause nested";
            } else {
                EXPECT_EQ(0u, error.nested()->displayText().find(c.nested)) << error.nested()->displayText();
            }
        }
    }
}

} // namespace
} // namespace tray
