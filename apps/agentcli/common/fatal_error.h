// The error that decides agentcli's exit code, and the codes themselves.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace agentcli {

enum ExitCode : int {
  exitOk = 0,
  exitUsage = 1,
  exitFailure = 2,
  exitResponseFile = 4,
  exitServiceNotRunning = 5,
};

// An error that carries its exit code. Its text is the message alone, or the message
// followed by the cause's text in parentheses.
class FatalError : public std::runtime_error {
 public:
  FatalError(int code, std::string message, std::optional<std::string> cause = std::nullopt);

  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& cause() const { return cause_; }

 private:
  int code_;
  std::string message_;
  std::optional<std::string> cause_;
};

FatalError Fatalf(int code, std::string message);

// A cause that is itself a FatalError keeps its own code and message.
FatalError CausedFatalf(int code, const std::exception& cause, std::string message);

// An error that is not a FatalError (exit code 2), shown as "message: cause".
std::runtime_error Wrapped(const std::string& message, const std::exception& cause);

// A fault of the program's own prompt records, never of its input.
class ProgramFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The exit code an error ends the process with.
int exitCodeOf(const std::exception& error);

}  // namespace agentcli
