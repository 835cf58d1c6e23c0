/*
 * Appends formatted lines to a log file, with one mutex guarding both the file and the level
 * threshold, so a file can be opened or the level changed while other threads write.
 */
#include "service_log.h"

#include <ctime>

namespace agentsvc {

ServiceLog::~ServiceLog() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

void ServiceLog::open(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    std::fclose(file_);
  }
  // If this fails, file_ is null and write drops its lines.
  file_ = _wfopen(path.c_str(), L"a");
}

void ServiceLog::write(std::string_view text, LogLevel level) {
  std::lock_guard lock(mutex_);
  // A line at the threshold is written; only levels that compare greater are dropped.
  if (file_ == nullptr || level > level_) {
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  const std::string line = formatLogLine(local, level, text);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void ServiceLog::setLevel(LogLevel level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

LogLevel ServiceLog::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

}  // namespace agentsvc
