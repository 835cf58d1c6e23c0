// Prompts on the process's console: typed answers through the console, piped answers
// through one buffered reader of standard input for the whole run.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>

#include "cli/console.h"

namespace agentcli::win32 {

class WindowsConsole : public Console {
 public:
  explicit WindowsConsole(std::ostream& out);

  void write(const std::string& text) override;
  std::string readLine() override;
  std::string readPassword() override;

 private:
  // Appends more input to buffered_; false at the end of input.
  bool fill();

  std::ostream& out_;
  HANDLE input_;
  bool isConsole_;
  std::string buffered_;
  bool ended_ = false;
};

}  // namespace agentcli::win32
