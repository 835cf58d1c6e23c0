#include "secret_mask.h"

#include <cstddef>
#include <optional>

#include "utf8.h"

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
std::size_t endOfString(std::string_view text, std::size_t at, bool* closed = nullptr) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      if (closed) *closed = true;
      return i + 1;
    }
  }
  if (closed) *closed = false;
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

// A key's text lower-cased, with its escapes of ASCII letters undone, so that
// "pass\u0077ord" names a password as well.
std::string keyText(std::string_view quoted) {
  std::string key;
  const std::size_t end = quoted.size() >= 2 && quoted.back() == '"' ? quoted.size() - 1 : quoted.size();
  for (std::size_t i = 1; i < end; ++i) {
    char c = quoted[i];
    if (c == '\\' && i + 1 < end) {
      std::size_t length = 0;
      if (quoted[i + 1] != 'u') {
        c = quoted[++i];
      } else if (const std::optional<char32_t> code = unicodeEscape(quoted.substr(0, end), i + 2, length);
                 code && *code < 0x80) {
        c = static_cast<char>(*code);
        i += 1 + length;
      }
    }
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

// A string's content with its escapes undone (an unknown one gives its character, a "\u"
// without four hex digits stays as written, a lone surrogate becomes U+FFFD).
std::string unescaped(std::string_view content) {
  std::string text;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\\' || i + 1 == content.size()) {
      text += content[i];
      continue;
    }
    const char c = content[++i];
    switch (c) {
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'u': {
        std::size_t length = 0;
        const std::optional<char32_t> code = unicodeEscape(content, i + 1, length);
        if (!code) {
          text += "\\u";
          break;
        }
        i += length;
        appendUtf8(text, *code >= 0xD800 && *code < 0xE000 ? U'\uFFFD' : *code);
        break;
      }
      default: text += c;  // \" \\ \/
    }
  }
  return text;
}

// Text written as a string's content.
std::string escaped(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string content;
  for (const char c : text) {
    switch (c) {
      case '"': content += "\\\""; break;
      case '\\': content += "\\\\"; break;
      case '\b': content += "\\b"; break;
      case '\f': content += "\\f"; break;
      case '\n': content += "\\n"; break;
      case '\r': content += "\\r"; break;
      case '\t': content += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          content += "\\u00";
          content += hex[(c >> 4) & 15];
          content += hex[c & 15];
        } else {
          content += c;
        }
    }
  }
  return content;
}

// A string as shown. The agent may quote JSON inside a string (a message that repeats the
// request it refused): that JSON is masked as well. A string with nothing to mask stays
// byte for byte as it came.
std::string shownString(std::string_view quoted, bool closed) {
  if (quoted.find("\\\"") == std::string_view::npos) return std::string(quoted);
  const std::string text = unescaped(quoted.substr(1, quoted.size() - (closed ? 2 : 1)));
  // Each level down undoes one level of escapes, so the text shrinks and this ends.
  const std::string shown = redactSecrets(text);
  if (shown == text) return std::string(quoted);
  return "\"" + escaped(shown) + (closed ? "\"" : "");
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
    bool closed = false;
    const std::size_t end = endOfString(body, i, &closed);
    const std::string_view string = body.substr(i, end - i);
    shown.append(shownString(string, closed));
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
