// The launcher's own reader of tray.properties: "#" and "!" comments in the first
// column, the key trimmed, the value as written, no escapes.
#pragma once

#include <string>
#include <string_view>

namespace traystarter {

// The text without white space at both ends.
std::string trimSpaces(std::string_view text);

// The value of `key` in a properties file's content (the first match wins), else
// `defaultValue`.
std::string propertyFrom(std::string_view content, std::string_view key, const std::string& defaultValue);

}  // namespace traystarter
