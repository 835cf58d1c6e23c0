// Telling UTF-8 text from bytes of some other encoding, and writing characters as UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace agentcli {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool isUtf8(std::string_view text);

// Appends the code point as UTF-8 (a surrogate as the three bytes of its number).
void appendUtf8(std::string& out, char32_t cp);

// The character of a "\uXXXX" escape (of JSON or Java) whose four hex digits begin at `at`,
// joined with the "\uXXXX" that follows when the two are the halves of a surrogate pair;
// `length` gets how many characters were read from `at`. None when no four hex digits follow.
std::optional<char32_t> unicodeEscape(std::string_view text, std::size_t at, std::size_t& length);

}  // namespace agentcli
