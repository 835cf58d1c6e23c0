// What agentcli asks of the operating system, behind one interface so that the
// client and the commands run unchanged against fakes in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "rfc3339.h"

namespace agentcli {

// A failed system call with its Windows error code (2: file not found, 3: path not found).
class SystemError : public std::runtime_error {
 public:
  SystemError(std::uint32_t code, const std::string& text) : std::runtime_error(text), code_(code) {}
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::string body;  // always sent with Content-Type: application/json
  // The url as error texts show it: a part the agent sent has its secrets masked there.
  std::string shownUrl;
};

struct HttpResponse {
  int status = 0;
  std::string statusText;  // "404 Not Found"
  std::string body;
};

// No answer at all: the connection failed or the request could not be sent.
class TransportError : public std::runtime_error {
 public:
  TransportError(const std::string& text, bool refused) : std::runtime_error(text), refused_(refused) {}
  bool refused() const { return refused_; }

 private:
  bool refused_;
};

// The answer began but its body could not be read (also: it was too large).
class BodyReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Answers larger than this are not read: no answer of the agent comes near it.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

class System {
 public:
  virtual ~System() = default;

  // Paths are UTF-8. Each failure is a SystemError.
  virtual std::string readFile(const std::string& path) = 0;
  // Absolute, every link resolved (so the path must exist), without "." and "..".
  virtual std::string canonicalPath(const std::string& path) = 0;
  virtual std::string runningProgramPath() = 0;
  virtual std::string firstArgument() = 0;
  virtual std::string hostName() = 0;
  // From the system's cryptographically secure source.
  virtual void randomBytes(std::uint8_t* out, std::size_t count) = 0;
  virtual Timestamp now() = 0;
  virtual void sleepMs(int milliseconds) = 0;
  // Never through a proxy, never following a redirect (a redirect is the answer);
  // throws TransportError or BodyReadError.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

}  // namespace agentcli
