// The service status record and the rules by which it is reported.
//
// Reports come from three threads (the service thread, the control dispatcher and any
// Java thread). Each report fills the record and hands it to the sink under one lock, so
// the Service Control Manager sees whole records in the order they were made; after
// STOPPED nothing more is reported, so a service is stopped exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace agentsvc {

// The values of the Windows service API.
enum class ServiceState : std::uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };
inline constexpr std::uint32_t kOwnProcessType = 0x10;
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceSpecificError = 1066;
// The service-specific exit codes that go with it.
inline constexpr std::uint32_t kCoreStartFailed = 2;  // the Java core could not be started
inline constexpr std::uint32_t kNoCoreJars = 3;       // the jars of the lib folder could not be listed
inline constexpr std::uint32_t kNoWorkingFolder = 4;  // the working folder could not be entered
inline constexpr std::uint32_t kNoProgramPath = 5;    // the program's own path was not known
inline constexpr std::uint32_t kNoExactName = 6;      // a folder the Java VM needs has no name it reads as it is

struct StatusRecord {
  std::uint32_t serviceType = 0;
  ServiceState currentState = ServiceState::Stopped;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;

  friend bool operator==(const StatusRecord&, const StatusRecord&) = default;
};

enum class ReportOutcome { Reported, Failed, AlreadyStopped };

class StatusReporter {
public:
  using Sink = std::function<bool(const StatusRecord&)>;

  explicit StatusReporter(Sink sink) : sink_(std::move(sink)) {}

  // The record's fields that stay between reports.
  void setOwnProcess();
  void setServiceSpecificExitCode(std::uint32_t code);

  ReportOutcome report(ServiceState state, std::uint32_t win32ExitCode, std::uint32_t waitHint);

  // Reports the current state again with exit code 0 and wait hint 0.
  ReportOutcome reportCurrent();

  bool stopped() const;

private:
  ReportOutcome reportLocked(ServiceState state, std::uint32_t win32ExitCode, std::uint32_t waitHint);

  Sink sink_;
  mutable std::mutex mutex_;
  StatusRecord record_;
  std::uint32_t nextCheckPoint_ = 1;
  bool stopped_ = false;
};

}  // namespace agentsvc
