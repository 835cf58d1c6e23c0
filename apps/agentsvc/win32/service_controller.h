// Carries the service through its life: registration with the Service Control Manager,
// the Java core's start, the wait for a stop, the core's stop, every status report and
// the log file.
//
// One controller serves the whole process and lives until the process ends: the control
// dispatcher and the Java core's threads may reach it at any time.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/status_reporter.h"
#include "event_log.h"
#include "java_invoker.h"
#include "scm_port.h"
#include "service_installer.h"
#include "service_log.h"

namespace agentsvc {

class ServiceController final : public ShutdownNotificationListener {
public:
  // Opens the log file beside the program (`programPath` + ".log").
  ServiceController(ScmPort& scm, EventReporter& events, std::optional<std::wstring> programPath);
  ~ServiceController();
  ServiceController(const ServiceController&) = delete;
  ServiceController& operator=(const ServiceController&) = delete;

  // True when the service is registered, the Java host is prepared and START_PENDING
  // was reported. The arguments are UTF-8 and must outlive the controller's start.
  bool init(int argc, char** argv);

  // A Java host configured from service.properties of the program folder; none when the
  // program folder, its working folder or its jars cannot be used.
  std::unique_ptr<JavaInvoker> setupInvoker();

  // Runs the Java core and returns when the stop event is set (or the start failed).
  void start();

  // Stops the Java core, destroys its VM and reports STOPPED unless the core already did.
  void stop();

  bool reportStatus(ServiceState state, DWORD win32ExitCode, DWORD waitHint);
  void serviceControlHandler(DWORD control);
  void signalStop();
  void shutdownNotification() override;

  void writeLog(const std::string& text, LogLevel level) { log_.write(text, level); }
  ServiceLog& log() { return log_; }

  static BOOL WINAPI consoleCtrlHandler(DWORD event);

private:
  static DWORD WINAPI controlHandlerEx(DWORD control, DWORD eventType, void* eventData, void* context);
  bool handleOutcome(ReportOutcome outcome);
  // Whether `form`, the form of `path` for one of the Java VM's lists of paths, can be given
  // to it: a short name is logged as a Message, a path without an exact form as the Error
  // that says why the VM is not started and what to do.
  bool givesTheVm(const std::wstring& path, const AnsiPath& form);

  ScmPort& scm_;
  EventReporter& events_;
  const std::optional<std::wstring> programPath_;
  ServiceLog log_;
  std::atomic<bool> notifiedStopped_{false};
  // The service-specific exit code of the preparation that failed; 0 otherwise.
  std::atomic<std::uint32_t> preparationFailure_{0};
  int argc_ = 0;
  char** argv_ = nullptr;
  std::unique_ptr<JavaInvoker> invoker_;
  std::unique_ptr<ServiceInstaller> identity_;
  std::atomic<SERVICE_STATUS_HANDLE> statusHandle_{nullptr};
  StatusReporter status_;
  std::mutex stopEventMutex_;
  HANDLE stopEvent_ = nullptr;
};

// The body of the service's thread: init, start when init succeeded, always stop.
void runServiceMain(ServiceController& controller, int argc, char** argv);

}  // namespace agentsvc
