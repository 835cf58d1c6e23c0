/*
 * Turns properties text into a map in two stages. logicalLines first drops comments and joins
 * continued lines, leaving the other escapes alone; parseJavaProperties then splits each line into
 * key and value and unescapes the two parts separately. Unescaping has to come after the split, or
 * an escaped "=" or ":" inside a key would end it.
 */
#include "java_properties.h"

#include <optional>
#include <vector>

#include "utf8.h"

namespace agentcli {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Joins natural lines into logical lines: continuation backslashes and the leading
// blanks of continued lines go; comment and blank lines are dropped.
std::vector<std::string> logicalLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool continuing = false;
  size_t pos = 0;
  // "<=" allows one more, empty line at the end of the text; it completes a line whose
  // continuation backslash was followed by nothing but a line break.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    bool last = end == std::string_view::npos;
    std::string_view natural = text.substr(pos, last ? std::string_view::npos : end - pos);
    // "\r\n" counts as one line end. After the last line, pos goes past the size to stop the loop.
    pos = last ? text.size() + 1 : end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);

    size_t start = 0;
    while (start < natural.size() && isBlank(natural[start])) ++start;
    natural.remove_prefix(start);
    // Within a continued line, a leading "#" or "!" is part of the value and not a comment.
    if (!continuing) {
      if (natural.empty() || natural[0] == '#' || natural[0] == '!') continue;
    }
    size_t backslashes = 0;
    while (backslashes < natural.size() && natural[natural.size() - 1 - backslashes] == '\\') ++backslashes;
    // Backslashes pair up from the left: two at the end are one escaped backslash and end the
    // line, three are that plus a continuation.
    bool continues = backslashes % 2 == 1;
    current.append(natural.substr(0, continues ? natural.size() - 1 : natural.size()));
    if (continues && !last) {
      continuing = true;
      continue;
    }
    lines.push_back(std::move(current));
    current.clear();
    continuing = false;
  }
  return lines;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        std::size_t length = 0;
        const std::optional<char32_t> cp = unicodeEscape(s, i + 1, length);
        if (!cp) {
          // Only the "u" is written and i stays on it, so the characters behind it are copied as
          // ordinary text.
          out += 'u';
          break;
        }
        i += length;
        appendUtf8(out, *cp);
        break;
      }
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace

Properties parseJavaProperties(std::string_view text) {
  Properties properties;
  for (const std::string& line : logicalLines(text)) {
    size_t keyEnd = 0;
    bool escaped = false;
    // Finds the first separator that is not escaped: "a\:b = c" gives the key "a:b" and the value
    // "c".
    for (; keyEnd < line.size(); ++keyEnd) {
      char c = line[keyEnd];
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '=' || c == ':' || isBlank(c)) {
        break;
      }
    }
    size_t valueStart = keyEnd;
    while (valueStart < line.size() && isBlank(line[valueStart])) ++valueStart;
    // Just one "=" or ":" is skipped, with the blanks around it, so "a==b" has the value "=b". A
    // line with a key alone gets an empty value.
    if (valueStart < line.size() && (line[valueStart] == '=' || line[valueStart] == ':')) {
      ++valueStart;
      while (valueStart < line.size() && isBlank(line[valueStart])) ++valueStart;
    }
    properties[unescape(std::string_view(line).substr(0, keyEnd))] =
        unescape(std::string_view(line).substr(valueStart));
  }
  return properties;
}

}  // namespace agentcli
