// The System of a real run: files, the running program, the clock and WinHTTP.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "common/request_limits.h"
#include "common/system.h"

namespace agentcli::win32 {

class WindowsSystem : public System {
 public:
  // Every request is bounded by `limits`.
  WindowsSystem(std::string firstArgument, RequestLimits limits);
  ~WindowsSystem() override;

  std::string readFile(const std::string& path) override;
  std::string canonicalPath(const std::string& path) override;
  std::string runningProgramPath() override;
  std::string firstArgument() override { return firstArgument_; }
  std::string hostName() override;
  void randomBytes(std::uint8_t* out, std::size_t count) override;
  Timestamp now() override;
  void sleepMs(int milliseconds) override;
  HttpResponse send(const HttpRequest& request) override;

 private:
  std::string firstArgument_;
  RequestLimits limits_;
  HINTERNET session_ = nullptr;
};

}  // namespace agentcli::win32
