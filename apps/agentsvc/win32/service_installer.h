// The service's identity: its names, its registration with the Service Control Manager
// and its error reports to the event log.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "event_log.h"

namespace agentsvc {

class ServiceInstaller {
public:
  // Both names are text in the ANSI code page, as the properties files hold them.
  ServiceInstaller(std::string name, std::string displayName, EventReporter& events);

  const std::string& serviceName() const { return name_; }
  const std::string& displayName() const { return displayName_; }
  unsigned long lastError() const { return lastError_.load(); }

  // Both write their progress and outcome to standard output; false on failure. The
  // service is registered with the program's path as the system names it.
  bool install();
  bool uninstall();

  void logError(const std::string& text);

private:
  std::string name_;
  std::string displayName_;
  std::atomic<unsigned long> lastError_{0};  // reports may come from several threads
  EventReporter& events_;
};

// The text of the calling thread's last system error with its code: "<text> (0x<code>)".
std::string sysErrorText();

// The identity that the installation's properties files give the program at
// `programPath`; with no program path the defaults stand, and the failure is reported.
std::unique_ptr<ServiceInstaller> createServiceInstaller(const std::optional<std::wstring>& programPath,
                                                         EventReporter& events);

}  // namespace agentsvc
