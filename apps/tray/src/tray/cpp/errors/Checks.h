#pragma once

#include "errors/WinApiException.h"

#include <string>

namespace tray {

// A required reference was missing: "Argument (<name>) out of range".
[[noreturn]] void requireArgument(const std::string& name);

// A precondition failed: "<context>: (<expression>) did not evaluate to true".
[[noreturn]] void requireTrue(const std::string& context, const std::string& expression);

// Windows BOOL results (int) and C++ bool results.
void throwLastErrorIfFalse(int success);
void throwLastErrorIfFalse(bool success);

template <class T>
T throwLastErrorIfNull(T value) {
    if (!value) {
        throwLastError();
    }
    return value;
}

} // namespace tray
