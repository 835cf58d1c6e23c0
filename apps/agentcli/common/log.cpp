/*
 * Writes diagnostic lines gated by a process-wide verbosity, which starts at 0 and so keeps level
 * 3 silent.
 */
#include "log.h"

#include <iostream>

namespace agentcli {
namespace {

int g_verbosity = 0;
// Null stands for std::cout. The stream is not owned and must outlive its use here.
std::ostream* g_out = nullptr;

}  // namespace

void setVerbosity(int level) { g_verbosity = level; }
int verbosity() { return g_verbosity; }
void setLogStream(std::ostream* out) { g_out = out; }

void Log(int level, const std::string& text) {
  if (g_verbosity < level) return;
  std::ostream& out = g_out ? *g_out : std::cout;
  out << '[' << level << "] " << text << '\n';
  out.flush();
}

}  // namespace agentcli
