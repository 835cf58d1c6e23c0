// The JSON response file that answers the prompts: one flat object of keys and
// values, keys matched in any case.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace agentcli {

// Lower-cased keys to answers.
using ResponseMap = std::map<std::string, std::string>;

// Strings stay as they are, true and false become "true" and "false", numbers the exact
// text of their integer part, nulls make no entry; a later duplicate key wins. Throws
// std::invalid_argument "Invalid JSON" for anything but one flat object and for a number
// whose integer part has more than 256 digits, and the JSON reader's own error for
// malformed text.
ResponseMap ParseResponses(std::string_view text);

std::string toLowerAscii(std::string text);

}  // namespace agentcli
