// The console the prompts talk to: questions go to standard output, answers come from
// standard input, typed or piped.
#pragma once

#include <stdexcept>
#include <string>

namespace agentcli {

// The end of the input, or a failed read, while an answer was awaited.
class ConsoleReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(const std::string& text) = 0;
  // One line without its line break, as UTF-8. One reader serves the whole run, so
  // answers piped in for several questions are all read in turn. Input that cannot be
  // read as text is a ConsoleReadError, never an answer with characters replaced.
  virtual std::string readLine() = 0;
  // One line read without echo, at most 512 bytes of it kept.
  virtual std::string readPassword() = 0;
};

}  // namespace agentcli
