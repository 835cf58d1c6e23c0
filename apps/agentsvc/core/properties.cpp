/*
 * Reads properties content into an ordered list and looks keys up in it. load gathers a file's
 * bytes and passes them to parse, which appends one entry per usable line; get scans from the
 * front, so earlier entries hide later ones with the same key. Escapes are left in the stored
 * values, and unescapeValue is a separate step for callers that want them undone.
 */
#include "properties.h"

#include <cstdio>
#include <memory>

namespace cpputil {

Property::Property(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}

int Properties::load(const std::filesystem::path& path) {
  // Both share the file with other readers and writers on Windows.
#ifdef _WIN32
  std::FILE* opened = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* opened = std::fopen(path.c_str(), "rb");
#endif
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, &std::fclose);
  if (!file) {
    return -1;
  }
  std::string content;
  char buffer[4096];
  std::size_t got;
  // The whole file is collected before parsing, so a line that crosses a buffer boundary stays in
  // one piece.
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, got);
  }
  parse(content);
  return 0;
}

void Properties::parse(std::string_view content) {
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool lastLine = end == std::string_view::npos;
    std::string_view line = content.substr(start, lastLine ? std::string_view::npos : end - start);
    start = lastLine ? content.size() : end + 1;
    // Only a CR directly before an LF is dropped; one at the end of unterminated content stays in
    // the value.
    if (!lastLine && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);  // text mode: CR LF reads as LF
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    items_.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
}

// The pointer refers into the vector, so a later add, parse, load or clear may invalidate it.
const Property* Properties::get(std::string_view key) const {
  for (const Property& property : items_) {
    if (property.key() == key) {
      return &property;
    }
  }
  return nullptr;
}

void Properties::add(const Property& property) { items_.push_back(property); }

}  // namespace cpputil

namespace agentsvc {

std::string unescapeValue(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A pair is consumed as a whole, so its second backslash can't start another escape: \\\=
    // becomes \=.
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == ':' || next == '=' || next == '\\') {
        result += next;
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

}  // namespace agentsvc
