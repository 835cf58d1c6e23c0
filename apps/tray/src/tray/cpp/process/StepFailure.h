#pragma once

#include <windows.h>

#include <string>

namespace tray {

// A system call that failed in one step of a child's life (pipe, start, wait, kill).
// Raises a Poco::SystemException whose message is the step and whose argument is the
// subject followed by the system's error, so that the display text alone says what failed
// and why: "<step>: <subject> (error <code>: <system's text>)". The error is also the
// exception's code.
[[noreturn]] void raiseStepFailure(const std::string& step, const std::string& subject, DWORD error);

} // namespace tray
