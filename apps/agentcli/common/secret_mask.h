// Answer bodies fit to be shown: in diagnostic lines and in error texts.
#pragma once

#include <string>
#include <string_view>

namespace agentcli {

// The body with the value of every key that names a password or a key replaced by
// "********" (nulls stay); every other byte stays as it came. Works on the text itself,
// so broken, cut-off or deeply nested JSON is masked as well as whole JSON, and text
// that is not JSON at all passes unchanged.
std::string redactSecrets(std::string_view body);

}  // namespace agentcli
