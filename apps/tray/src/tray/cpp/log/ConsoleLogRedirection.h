#pragma once

#include "args/ArgsSupplier.h"
#include "config/ApplicationFileModel.h"
#include "log/TieOStreamToBuf.h"

#include <memory>
#include <string>

namespace tray {

// Standard output and standard error in dated files of the current working folder.
struct ConsoleLogRedirection {
    ConsoleLogRedirection(const std::string& coutFile, const std::string& cerrFile);
    // Members go in reverse order: standard error's binding is undone first.
    TieOStreamToFile cout;
    TieOStreamToFile cerr;
};

// With the option "log": binds both streams to "<program base>.<DDMMYYYY>.<n>.cout" and
// "....cerr" for the first n whose cout file does not exist yet; without it, nothing.
std::unique_ptr<ConsoleLogRedirection> redirectConsoleLog(const ApplicationFileModel& application,
                                                          const ArgsSupplier& args);

// The "<base>.<date>.<n>." prefix the redirection would use today (for tests and support).
std::string consoleLogPrefix(const std::string& programFileName, const std::string& date);

} // namespace tray
