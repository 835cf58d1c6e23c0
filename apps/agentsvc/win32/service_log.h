// The program's log file: one line per event, flushed at once, written from any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log_line.h"

namespace agentsvc {

class ServiceLog {
public:
  ServiceLog() = default;
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // Opens the file for appending; without it, lines go nowhere. Lines are UTF-8.
  void open(const std::wstring& path);

  void write(std::string_view text, LogLevel level);
  void setLevel(LogLevel level);
  LogLevel level() const;

private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  LogLevel level_ = LogLevel::Message;
};

}  // namespace agentsvc
