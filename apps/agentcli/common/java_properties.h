// Reader of Java properties text (the installation's setup.properties and
// agentsvc.properties are written by the agent's Java side).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace agentcli {

using Properties = std::map<std::string, std::string>;

// Follows java.util.Properties.load: "#" and "!" comment lines, keys ended by "=", ":"
// or white space, backslash escapes (\t \n \r \f \uXXXX, any other character stands
// for itself) and lines continued by an odd number of trailing backslashes. Bytes
// other than escapes pass through unchanged, so UTF-8 text stays UTF-8; \uXXXX
// escapes (surrogate pairs included) are written as UTF-8. A later key replaces an
// earlier one. Never fails: like Java, a malformed \u escape is taken literally.
Properties parseJavaProperties(std::string_view text);

}  // namespace agentcli
