// Telling UTF-8 text from bytes of some other encoding.
#pragma once

#include <string_view>

namespace agentcli {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool isUtf8(std::string_view text);

}  // namespace agentcli
