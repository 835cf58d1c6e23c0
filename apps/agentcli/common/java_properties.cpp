#include "java_properties.h"

#include <optional>
#include <vector>

namespace agentcli {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<char16_t> hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  char16_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = static_cast<char16_t>(v * 16 + d);
  }
  return v;
}

// Joins natural lines into logical lines: continuation backslashes and the leading
// blanks of continued lines go; comment and blank lines are dropped.
std::vector<std::string> logicalLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool continuing = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    bool last = end == std::string_view::npos;
    std::string_view natural = text.substr(pos, last ? std::string_view::npos : end - pos);
    pos = last ? text.size() + 1 : end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);

    size_t start = 0;
    while (start < natural.size() && isBlank(natural[start])) ++start;
    natural.remove_prefix(start);
    if (!continuing) {
      if (natural.empty() || natural[0] == '#' || natural[0] == '!') continue;
    }
    size_t backslashes = 0;
    while (backslashes < natural.size() && natural[natural.size() - 1 - backslashes] == '\\') ++backslashes;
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
        auto unit = hex4(s, i + 1);
        if (!unit) {
          out += 'u';
          break;
        }
        i += 4;
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
          auto low = hex4(s, i + 3);
          if (low && *low >= 0xDC00 && *low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          }
        }
        appendUtf8(out, cp);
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
