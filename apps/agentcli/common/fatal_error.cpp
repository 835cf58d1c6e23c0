/*
 * Builds the errors that settle the process's exit code, and gets the code back from a caught
 * exception by testing its dynamic type.
 */
#include "fatal_error.h"

namespace agentcli {
namespace {

std::string textOf(const std::string& message, const std::optional<std::string>& cause) {
  return cause ? message + " (" + *cause + ")" : message;
}

}  // namespace

// The base is initialised before the members, so textOf still sees message and cause before they
// are moved from.
FatalError::FatalError(int code, std::string message, std::optional<std::string> cause)
    : std::runtime_error(textOf(message, cause)), code_(code), message_(std::move(message)), cause_(std::move(cause)) {}

FatalError Fatalf(int code, std::string message) {
  return FatalError(code, std::move(message));
}

FatalError CausedFatalf(int code, const std::exception& cause, std::string message) {
  if (const auto* fatal = dynamic_cast<const FatalError*>(&cause)) {
    return *fatal;
  }
  return FatalError(code, std::move(message), std::string(cause.what()));
}

std::runtime_error Wrapped(const std::string& message, const std::exception& cause) {
  return std::runtime_error(message + ": " + cause.what());
}

// Errors from Wrapped or the standard library carry no code and give 2.
int exitCodeOf(const std::exception& error) {
  if (const auto* fatal = dynamic_cast<const FatalError*>(&error)) {
    return fatal->code();
  }
  return exitFailure;
}

}  // namespace agentcli
