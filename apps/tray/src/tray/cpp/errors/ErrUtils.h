#pragma once

#include "errors/WinApiException.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace tray {
namespace ErrUtils {

// Where the report of a guarded run goes.
struct LogStreamSupplier {
    virtual std::ostream& stream() = 0;
    virtual ~LogStreamSupplier() = default;

    // The error report file in the TEMP folder, created by the first call of stream().
    static LogStreamSupplier& createCrashFileStreamSupplier();
    // Standard error, as redirected if it is.
    static LogStreamSupplier& createStderrStreamSupplier();
};

void reportWinApiError(std::ostream& out, const WinApiException& error);
void reportPocoException(std::ostream& out, const Poco::Exception& error);
void reportStdException(std::ostream& out, const std::exception& error);
// Writes the fatal line and terminates the process without unwinding.
[[noreturn]] void reportUnknownException(std::ostream& out, const std::string& workName);

// "QorTray_<local date and time to the microsecond>.err.log".
std::string errorLogFileName();
std::string formatSystemMessage(std::uint32_t code);
std::string formatLastError();

// Error callback of the agent status poll: reports the exception on standard error.
void onGetTaskDataFailed(std::exception_ptr eptr);

// Runs the work; an escaping exception becomes a report on the supplier's stream and the
// error value. An exception that derives from no standard exception ends the process.
template <class R>
R runGuarded(const std::function<R()>& work, const R& errorValue, LogStreamSupplier& supplier) {
    try {
        return work();
    } catch (const WinApiException& error) {
        reportWinApiError(supplier.stream(), error);
    } catch (const Poco::Exception& error) {
        reportPocoException(supplier.stream(), error);
    } catch (const std::exception& error) {
        reportStdException(supplier.stream(), error);
    } catch (...) {
        reportUnknownException(supplier.stream(), work.target_type().name());
    }
    return errorValue;
}

} // namespace ErrUtils

// The UI thread's guarded call: an exception of the work is reported on standard error.
void invokeGuarded(const std::function<void()>& work);

} // namespace tray
