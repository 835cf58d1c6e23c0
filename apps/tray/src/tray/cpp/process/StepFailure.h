#pragma once

#include <Poco/Exception.h>

#include <windows.h>

#include <string>
#include <system_error>

namespace tray {

// A system call that failed in one step of a child's life (pipe, start, wait, kill).
// Raises a Poco::SystemException whose message is the step and whose argument is the
// subject followed by the system's error, so that the display text alone says what failed
// and why: "<step>: <subject> (error <code>: <system's text>)". The error is also the
// exception's code.
[[noreturn]] void raiseStepFailure(const std::string& step, const std::string& subject, DWORD error);

// The same for a thread that could not be started, whose error is the C library's (an errno
// value such as EAGAIN), not the system's: "<step>: <subject> (C library error <n>: <text>)",
// followed by "; " and `aftermath` when the failure left something behind that the reader
// must know of.
[[noreturn]] void raiseThreadStartFailure(const std::string& step, const std::string& subject,
                                          const std::system_error& error, const std::string& aftermath = {});

// The monitor's report of a wait that failed: "Error: QorUiProcessFactory: Could not wait for
// process: <system's text of the cause's error>", with the cause nested and its error as the
// code.
Poco::SystemException waitFailure(const Poco::SystemException& cause);

} // namespace tray
