/*
 * Finds one key by walking the content line by line through views, so text is copied only for the
 * trimmed key and the returned value.
 */
#include "tray_properties.h"

#include <cctype>

namespace traystarter {

std::string trimSpaces(std::string_view text) {
  // The casts below matter because isspace is undefined for negative char values, such as bytes
  // above 127.
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string propertyFrom(std::string_view content, std::string_view key, const std::string& defaultValue) {
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    std::string_view line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Moved on before the line is examined, so that skipping a comment cannot repeat it.
    start = end == std::string_view::npos ? content.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);  // read as text: CR LF ends a line like LF
    }
    if (!line.empty() && (line.front() == '#' || line.front() == '!')) {
      continue;
    }
    const std::size_t equals = line.find('=');
    // A line without "=" is both key and value: "debug" answers the key "debug" with "debug".
    const std::string_view lineKey = equals == std::string_view::npos ? line : line.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? line : line.substr(equals + 1);
    if (trimSpaces(lineKey) == key) {
      return std::string(value);
    }
  }
  return defaultValue;
}

}  // namespace traystarter
