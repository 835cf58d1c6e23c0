/*
 * Picks the log file names for this run and, when the option is given, binds both output streams
 * to them. The returned object is the binding itself, so the caller must keep it for as long as
 * output should reach the files.
 */
#include "log/ConsoleLogRedirection.h"

#include "args/Parser.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/LocalDateTime.h>

#include <iostream>

namespace tray {

ConsoleLogRedirection::ConsoleLogRedirection(const std::string& coutFile, const std::string& cerrFile)
    : cout(std::cout, coutFile), cerr(std::cerr, cerrFile) {}

std::string consoleLogPrefix(const std::string& programFileName, const std::string& date) {
    const auto dot = programFileName.rfind('.');
    const std::string base = dot == std::string::npos ? programFileName : programFileName.substr(0, dot);
    // For "tray.exe" and "05032024" the first try is "tray.05032024.0."; if its cout file exists,
    // n becomes 1. The base stays outside the format string, so a percent sign in it is not read
    // as a placeholder.
    for (int n = 0;; ++n) {
        const std::string prefix = base + Poco::format(".%s.%d.", date, n);
        if (!Poco::File(prefix + "cout").exists()) {
            return prefix;
        }
    }
}

std::unique_ptr<ConsoleLogRedirection> redirectConsoleLog(const ApplicationFileModel& application,
                                                          const ArgsSupplier& args) {
    Parser parser;
    parser.addOption(std::make_unique<SimpleOption>("log"));
    parser.parse(args.args());
    if (!parser.optionExists("log")) {
        return nullptr;
    }
    const std::string date = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%d%m%Y");
    const std::string prefix = consoleLogPrefix(application.fileName(), date);
    return std::make_unique<ConsoleLogRedirection>(prefix + "cout", prefix + "cerr");
}

} // namespace tray
