// The service host's own minimal reader of Java-style properties files.
//
// Deliberately literal: keys and values are the raw bytes around the first "=", with no
// trimming, no escapes and no continuation lines; only a "#" in the first column starts a
// comment. Other programs of the agent read the same files with other rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cpputil {

class Property {
public:
  Property(std::string key, std::string value);
  Property(const Property&) = default;
  Property& operator=(const Property&) = default;
  virtual ~Property() = default;

  const std::string& key() const { return key_; }
  const std::string& value() const { return value_; }

private:
  std::string key_;
  std::string value_;
};

class Properties {
public:
  Properties() = default;
  virtual ~Properties() = default;

  // 0 when the file could be opened (all its lines are then appended), -1 otherwise.
  // Appends: an earlier content is kept. The path is the system's own (UTF-16 on
  // Windows); the content is taken as bytes.
  int load(const std::filesystem::path& path);

  // Appends the properties of a file's content, read as the C run time's text mode
  // would present it (CR LF becomes LF).
  void parse(std::string_view content);

  // The first property with exactly this key (case matters), or nullptr.
  const Property* get(std::string_view key) const;

  void add(const Property& property);
  void clear() { items_.clear(); }
  std::size_t size() const { return items_.size(); }

private:
  std::vector<Property> items_;
};

}  // namespace cpputil

namespace agentsvc {

// Undoes the escapes "\:", "\=" and "\\" of a value that becomes a Java VM option;
// any other backslash stays as it is.
std::string unescapeValue(std::string_view text);

}  // namespace agentsvc
