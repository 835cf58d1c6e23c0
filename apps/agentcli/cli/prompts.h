// Questions driven by the tags of a record's fields: each value comes from the
// response map when it has the field's key, else from a console prompt.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/console.h"
#include "cli/response_file.h"
#include "cli/validators.h"
#include "common/rfc3339.h"

namespace agentcli {

// One field of a prompt record. Tags: "prompt", "response", "type", "enum", "validate",
// "confirm" (see AskStruct).
struct PromptField {
  std::string name;
  std::variant<std::string*, bool*, std::optional<Timestamp>*> target;
  std::map<std::string, std::string> tags;
  // The field's "_Provided" companion: when it is true the field is neither looked up
  // nor asked.
  const bool* provided = nullptr;
};

using PromptRecord = std::vector<PromptField>;

// Fills the fields in order. Errors: a mapped value that fails validation, an
// unreadable answer (ConsoleReadError); a malformed tag throws ProgramFault.
void AskStruct(const PromptRecord& record, const ResponseMap& responses, Console& console);

std::string promptString(Console& console, const std::string& prompt, const Validator& validator,
                         const std::string& fallback);
std::string promptPassword(Console& console, const std::string& prompt, bool confirm, const Validator& validator);
Timestamp promptTime(Console& console, const std::string& prompt, const std::optional<Timestamp>& fallback);
bool promptBool(Console& console, const std::string& prompt, bool fallback);
std::string promptEnum(Console& console, const std::string& prompt, const std::vector<std::string>& values,
                       const std::string& fallback);

// "1", "t", "true", "y", "yes" / "0", "f", "false", "n", "no" in any case.
std::optional<bool> parseBoolWord(const std::string& text);

}  // namespace agentcli
