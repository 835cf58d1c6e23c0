/*
 * Keeps one status record under a mutex and passes it to the sink on each report.
 */
#include "status_reporter.h"

namespace agentsvc {

void StatusReporter::setOwnProcess() {
  std::lock_guard lock(mutex_);
  record_.serviceType = kOwnProcessType;
}

void StatusReporter::setServiceSpecificExitCode(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  record_.serviceSpecificExitCode = code;
}

ReportOutcome StatusReporter::report(ServiceState state, std::uint32_t win32ExitCode, std::uint32_t waitHint) {
  // The sink runs with this lock held, so it must not call back into the reporter: the mutex is
  // not recursive.
  std::lock_guard lock(mutex_);
  return reportLocked(state, win32ExitCode, waitHint);
}

ReportOutcome StatusReporter::reportCurrent() {
  std::lock_guard lock(mutex_);
  // The state is read under the same lock as the report, so no other thread's change can slip in
  // between.
  return reportLocked(record_.currentState, 0, 0);
}

bool StatusReporter::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

ReportOutcome StatusReporter::reportLocked(ServiceState state, std::uint32_t win32ExitCode, std::uint32_t waitHint) {
  if (stopped_) {
    return ReportOutcome::AlreadyStopped;
  }
  record_.currentState = state;
  record_.win32ExitCode = win32ExitCode;
  record_.waitHint = waitHint;
  record_.controlsAccepted = state == ServiceState::StartPending ? 0 : kAcceptStop;
  if (state == ServiceState::Running || state == ServiceState::Stopped) {
    record_.checkPoint = 0;
  } else {
    // Successive pending reports carry rising numbers; the counter isn't reset by Running.
    record_.checkPoint = nextCheckPoint_++;
  }
  // A failed STOPPED report leaves stopped_ false, so it can be tried again.
  if (!sink_(record_)) {
    return ReportOutcome::Failed;
  }
  if (state == ServiceState::Stopped) {
    stopped_ = true;
  }
  return ReportOutcome::Reported;
}

}  // namespace agentsvc
