/*
 * Turns failed preconditions into std::invalid_argument and failed Windows calls into
 * WinApiException.
 */
#include "errors/Checks.h"

#include <boost/format.hpp>

#include <stdexcept>

namespace tray {

void requireArgument(const std::string& name) {
    throw std::invalid_argument((boost::format("Argument (%1%) out of range") % name).str());
}

void requireTrue(const std::string& context, const std::string& expression) {
    throw std::invalid_argument(
        (boost::format("%1%: (%2%) did not evaluate to true") % context % expression).str());
}

// Call it directly after the Windows function, since another call in between may replace the last
// error code.
void throwLastErrorIfFalse(int success) {
    if (success == 0) {
        throwLastError();
    }
}

void throwLastErrorIfFalse(bool success) {
    if (!success) {
        throwLastError();
    }
}

} // namespace tray
