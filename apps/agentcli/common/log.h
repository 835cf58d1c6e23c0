// Diagnostic lines gated by the number of "-v" options.
#pragma once

#include <ostream>
#include <string>

namespace agentcli {

// Every diagnostic line of the program uses this level.
constexpr int kDiagnosticLevel = 3;

void setVerbosity(int level);
int verbosity();
// Where diagnostic lines go (standard output unless a caller redirects them).
void setLogStream(std::ostream* out);

// Writes "[<level>] <text>\n" when the verbosity is at least level. Never pass a secret.
void Log(int level, const std::string& text);

}  // namespace agentcli
