// The agent's texts fit to be shown. The agent may repeat what it was sent (an account's
// password and keys) in anything it answers, so every text that came from it (bodies,
// reason phrases, task ids, status and error texts, the values a command shows) passes
// through redactSecrets before it is written anywhere: to a diagnostic line, an error
// text, the console.
#pragma once

#include <string>
#include <string_view>

namespace agentcli {

// The body with the value of every key that names a password or a key replaced by
// "********" (nulls stay), also in JSON quoted inside a string; every other byte stays as
// it came (a string in which something was masked is written anew). Works on the text
// itself, so broken, cut-off or deeply nested JSON is masked as well as whole JSON, and
// text that is not JSON at all passes unchanged.
std::string redactSecrets(std::string_view body);

}  // namespace agentcli
