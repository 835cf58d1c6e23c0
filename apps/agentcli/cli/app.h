// agentcli's front end: global options, commands, and the exit code of the run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "common/system.h"

namespace agentcli {

// Parses args (without the program name), runs the chosen command and returns the
// process exit code. Errors are written once to err; help goes to out.
int Main(const std::vector<std::string>& args, System& system, Console& console, std::ostream& out,
         std::ostream& err);

// Whether the program was started under its own name ("agentcli.exe" in any case).
bool invokedAsAgentcli(const std::string& programPath);

}  // namespace agentcli
