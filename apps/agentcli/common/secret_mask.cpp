#include "secret_mask.h"

#include <cstddef>

namespace agentcli {
namespace {

constexpr std::string_view kMask = "\"********\"";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

// The end of the string that opens at `at` (just past its closing quote), or the end of
// the text when the quote never closes.
std::size_t endOfString(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the value that begins at `at`: a string, a whole object or array (however
// deep; counted, not walked), or a bare word such as a number.
std::size_t endOfValue(std::string_view text, std::size_t at) {
  const char first = text[at];
  if (first == '"') return endOfString(text, at);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size();) {
      const char c = text[i];
      if (c == '"') {
        i = endOfString(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return text.size();
  }
  std::size_t i = at;
  while (i < text.size() && !isBlank(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
  return i;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key's text lower-cased, with its escapes of ASCII letters undone, so that
// "pass\u0077ord" names a password as well.
std::string keyText(std::string_view quoted) {
  std::string key;
  const std::size_t end = quoted.size() >= 2 && quoted.back() == '"' ? quoted.size() - 1 : quoted.size();
  for (std::size_t i = 1; i < end; ++i) {
    char c = quoted[i];
    if (c == '\\' && i + 1 < end) {
      if (quoted[i + 1] != 'u') {
        c = quoted[++i];
      } else if (i + 6 <= end) {
        int code = 0;
        for (std::size_t k = i + 2; k < i + 6 && code >= 0; ++k) {
          const int digit = hexValue(quoted[k]);
          code = digit < 0 ? -1 : code * 16 + digit;
        }
        if (code >= 0 && code < 0x80) {
          c = static_cast<char>(code);
          i += 5;
        }
      }
    }
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

bool namesSecret(const std::string& key) {
  return key.find("password") != std::string::npos || (key.size() >= 3 && key.compare(key.size() - 3, 3, "key") == 0);
}

}  // namespace

std::string redactSecrets(std::string_view body) {
  std::string shown;
  shown.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '"') {
      shown += body[i++];
      continue;
    }
    const std::size_t end = endOfString(body, i);
    const std::string_view string = body.substr(i, end - i);
    shown.append(string);
    i = end;
    const std::size_t colon = skipBlanks(body, i);
    if (colon >= body.size() || body[colon] != ':' || !namesSecret(keyText(string))) continue;
    const std::size_t value = skipBlanks(body, colon + 1);
    shown.append(body.substr(i, value - i));
    i = value;
    if (value >= body.size()) continue;
    const std::size_t valueEnd = endOfValue(body, value);
    if (valueEnd == value || body.substr(value, valueEnd - value) == "null") continue;
    shown.append(kMask);
    i = valueEnd;
  }
  return shown;
}

}  // namespace agentcli
