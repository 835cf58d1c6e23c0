// The few Service Control Manager calls the service makes, behind an interface so that
// the service's life cycle can be driven and watched in-process.
#pragma once

#include <windows.h>

namespace agentsvc {

class ScmPort {
public:
  virtual ~ScmPort() = default;
  virtual SERVICE_STATUS_HANDLE registerHandler(const char* serviceName, LPHANDLER_FUNCTION_EX handler,
                                                void* context) = 0;
  virtual bool setStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) = 0;
};

class WindowsScm final : public ScmPort {
public:
  SERVICE_STATUS_HANDLE registerHandler(const char* serviceName, LPHANDLER_FUNCTION_EX handler,
                                        void* context) override {
    // The name is the ANSI text of service.properties, which the "A" form takes as it is.
    return RegisterServiceCtrlHandlerExA(serviceName, handler, context);
  }
  bool setStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) override {
    SERVICE_STATUS copy = status;
    return SetServiceStatus(handle, &copy) != FALSE;
  }
};

}  // namespace agentsvc
