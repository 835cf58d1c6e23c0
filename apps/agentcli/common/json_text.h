// JSON from outside the program (the agent's answers, webserver.json, response files)
// read so that no error repeats what was read: the text may hold a password or a key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace agentcli {

// No answer of the agent nests more than a few levels; deeper text is refused before
// anything walks it.
constexpr std::size_t kMaxJsonDepth = 64;

// One JSON value; with `wholeText`, nothing but blanks may follow it. Throws
// std::invalid_argument with the position and the kind of the fault, never the text read.
nlohmann::json parseJsonText(std::string_view text, bool wholeText = true);

// The text of a JSON reader's error (as a SAX reader's parse_error receives it), with its
// position but without the text it last read.
std::string readErrorText(std::size_t position, const std::string& lastRead,
                          const nlohmann::detail::exception& error);

}  // namespace agentcli
