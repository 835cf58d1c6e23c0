/*
 * Builds one log line from a broken-down time, a level and a text; the caller supplies the time,
 * so no clock is read here.
 */
#include "log_line.h"

#include <cstdio>

namespace agentsvc {

namespace {

const char* levelWord(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "Error: ";
    case LogLevel::Message: return "Message: ";
    case LogLevel::Debug: return "Debug: ";
    case LogLevel::Trace: return "Trace: ";
  }
  return "";
}

}  // namespace

std::string formatLogLine(const std::tm& t, LogLevel level, std::string_view text) {
  char stamp[32];
  // tm_mon counts from 0 and tm_year from 1900, so a January 2026 date (0 and 126) prints as month
  // 01 and year 26.
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d ", t.tm_mon + 1, t.tm_mday,
                (t.tm_year + 1900) % 100, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line = stamp;
  line += levelWord(level);
  line.append(text);
  line += '\n';
  return line;
}

}  // namespace agentsvc
