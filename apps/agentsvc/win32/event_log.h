// Error reports to the Windows event log under the service's name.
#pragma once

#include <string>

namespace agentsvc {

class EventReporter {
public:
  virtual ~EventReporter() = default;
  // One error event with `text` (UTF-8) under the source `sourceName` (ANSI, as the
  // properties files name the service).
  virtual void reportError(const std::string& sourceName, const std::string& text) = 0;
};

// Registers the source (the registry values under the Application log) on every report,
// writes the event and deregisters again.
class WindowsEventLog final : public EventReporter {
public:
  void reportError(const std::string& sourceName, const std::string& text) override;
};

// The event id of every report.
inline constexpr unsigned long kServiceErrorEventId = 0x20000001;

}  // namespace agentsvc
