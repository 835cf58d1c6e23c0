#include "response_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "common/json_text.h"

namespace agentcli {
namespace {

using nlohmann::json;

// Accepts exactly "{", then key and scalar value pairs, then "}" and the end of input.
class FlatObjectReader : public nlohmann::json_sax<json> {
 public:
  explicit FlatObjectReader(ResponseMap& map) : map_(map) {}

  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
  bool number_float(number_float_t value, const string_t&) override {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value));
    std::string text = buffer;
    return scalar(text == "-0" ? "0" : text);
  }
  bool string(string_t& value) override { return scalar(value); }
  bool binary(binary_t&) override { return invalid(); }

  bool start_object(std::size_t) override {
    if (state_ != State::Start) return invalid();
    state_ = State::Key;
    return true;
  }
  bool key(string_t& value) override {
    if (state_ != State::Key) return invalid();
    key_ = toLowerAscii(value);
    state_ = State::Value;
    return true;
  }
  bool end_object() override {
    if (state_ != State::Key) return invalid();
    state_ = State::Done;
    return true;
  }
  bool start_array(std::size_t) override { return invalid(); }
  bool end_array() override { return invalid(); }

  bool parse_error(std::size_t position, const std::string& lastRead, const nlohmann::detail::exception& e) override {
    // Anything after the closing brace is a second value, not a broken first one.
    if (state_ == State::Done) return invalid();
    throw std::invalid_argument(readErrorText(position, lastRead, e));
  }

 private:
  enum class State { Start, Key, Value, Done };

  bool scalar(std::optional<std::string> value) {
    if (state_ != State::Value) return invalid();
    if (value) map_[key_] = std::move(*value);
    state_ = State::Key;
    return true;
  }
  bool invalid() { throw std::invalid_argument("Invalid JSON"); }

  ResponseMap& map_;
  State state_ = State::Start;
  std::string key_;
};

}  // namespace

std::string toLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

ResponseMap ParseResponses(std::string_view text) {
  ResponseMap map;
  FlatObjectReader reader(map);
  json::sax_parse(text, &reader);
  return map;
}

}  // namespace agentcli
