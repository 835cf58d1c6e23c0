// A Service Control Manager that records what the service reports and lets a test send
// controls the way the dispatcher would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "win32/event_log.h"
#include "win32/scm_port.h"

namespace agentsvc::testing {

// The service thread registers and reports while the test thread sends controls and waits, so the
// mutex guards the recorded state. The two refuse flags are outside it and are set before the
// service thread starts.
class RecordingScm final : public ScmPort {
public:
  bool refuseHandler = false;
  bool refuseStatus = false;

  SERVICE_STATUS_HANDLE registerHandler(const char* serviceName, LPHANDLER_FUNCTION_EX handler,
                                        void* context) override {
    std::lock_guard lock(mutex_);
    registeredName_ = serviceName;
    // A refused registration still records the name but keeps no handler, so sendControl may not
    // be used after it.
    if (refuseHandler) return nullptr;
    handler_ = handler;
    context_ = context;
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5c);
  }

  bool setStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) override {
    std::lock_guard lock(mutex_);
    // A report with any handle other than the one given out is noted; it is recorded all the same,
    // as is a report that is then refused.
    if (handle != reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5c)) wrongHandle_ = true;
    reports_.push_back(status);
    changed_.notify_all();
    return !refuseStatus;
  }

  void sendControl(DWORD control) {
    LPHANDLER_FUNCTION_EX handler;
    void* context;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
      context = context_;
    }
    // Called without the lock: the handler may report a status on this same thread, and setStatus
    // would then block on the mutex.
    handler(control, 0, nullptr, context);
  }

  // Waits until a report of `state` has arrived; false after the time-out.
  bool waitFor(DWORD state, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // Looks through all reports so far, so a state that came before the call, or has already been
    // followed by another, counts too.
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& r : reports_)
        if (r.dwCurrentState == state) return true;
      return false;
    });
  }

  std::vector<SERVICE_STATUS> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::string registeredName() const {
    std::lock_guard lock(mutex_);
    return registeredName_;
  }
  bool wrongHandle() const {
    std::lock_guard lock(mutex_);
    return wrongHandle_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SERVICE_STATUS> reports_;
  std::string registeredName_;
  LPHANDLER_FUNCTION_EX handler_ = nullptr;
  void* context_ = nullptr;
  bool wrongHandle_ = false;
};

class RecordingEvents final : public EventReporter {
public:
  void reportError(const std::string& sourceName, const std::string& text) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(sourceName, text);
  }
  // Read by tests without the lock, so only once the service thread has been joined.
  std::vector<std::pair<std::string, std::string>> events;

private:
  std::mutex mutex_;
};

}  // namespace agentsvc::testing
