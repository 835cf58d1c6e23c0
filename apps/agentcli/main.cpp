// agentcli: drives the installed agent through its local web server.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "common/fatal_error.h"
#include "common/request_limits.h"
#include "win32/wide.h"
#include "win32/windows_console.h"
#include "win32/windows_system.h"

namespace {

#if defined(AGENTCLI_TEST_CONNECT_LIMIT_MS) && defined(AGENTCLI_TEST_ANSWER_LIMIT_MS)
// A build made only for tests, so that a test of a stuck agent waits a second, not a minute.
constexpr agentcli::RequestLimits kLimits{std::chrono::milliseconds(AGENTCLI_TEST_CONNECT_LIMIT_MS),
                                          std::chrono::milliseconds(AGENTCLI_TEST_ANSWER_LIMIT_MS)};
#else
constexpr agentcli::RequestLimits kLimits = agentcli::kRequestLimits;
#endif

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The texts are written with bare line feeds, byte for byte.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  agentcli::win32::WindowsSystem system(argc > 0 ? agentcli::win32::narrow(argv[0]) : std::string(), kLimits);
  std::string program;
  try {
    program = system.runningProgramPath();
  } catch (const std::exception&) {
  }
  if (!agentcli::invokedAsAgentcli(program)) {
    std::fputs("Must be invoked as agentcli\n", stderr);
    return agentcli::exitUsage;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(agentcli::win32::narrow(argv[i]));
  agentcli::win32::WindowsConsole console(std::cout);
  int code = agentcli::Main(args, system, console, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
