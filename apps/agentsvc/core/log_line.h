// One line of the service host's log file.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace agentsvc {

enum class LogLevel { Error = 0, Message = 1, Debug = 2, Trace = 3 };

// "MM/DD/YY HH:MM:SS <Level>: <text>\n" in the given local time.
std::string formatLogLine(const std::tm& localTime, LogLevel level, std::string_view text);

}  // namespace agentsvc
