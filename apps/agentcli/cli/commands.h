// The ten commands of agentcli and what each needs to run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/response_file.h"
#include "common/installed_client.h"
#include "common/system.h"

namespace agentcli {

struct CommandContext {
  InstalledClient& client;
  ResponseMap& responses;  // commands may add generated answers
  Console& console;
  System& system;
  std::ostream& out;
  std::ostream& err;
};

using CommandBody = void (*)(CommandContext&, const std::vector<std::string>& args);

struct CommandSpec {
  const char* name;
  const char* shortDescription;
  const char* longDescription;
  bool hidden;
  CommandBody body;
};

// In the order they are registered.
const std::vector<CommandSpec>& commandTable();

}  // namespace agentcli
