#include "response_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "common/json_text.h"

namespace agentcli {
namespace {

using nlohmann::json;

// Longer than any answer a prompt takes (254 bytes), and shorter than the 309 digits of the
// largest number a double holds: a number the reader cannot even hold as a double is
// refused as every other number too long to write out.
constexpr std::int64_t kMaxIntegerDigits = 256;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The integer part of a JSON number, written out from the number's own text, so that no
// digit is lost on the way through a double: the digits before the fraction with the
// exponent applied, a fraction cut toward zero, no sign on a zero. Empty when it would
// have more than kMaxIntegerDigits digits.
std::optional<std::string> integerPartOf(std::string_view text) {
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  std::string digits;
  while (at < text.size() && isDigit(text[at])) digits += text[at++];
  std::int64_t point = static_cast<std::int64_t>(digits.size());
  // The reader writes its decimal point as the C library's locale has it.
  if (at < text.size() && text[at] != 'e' && text[at] != 'E') ++at;
  while (at < text.size() && isDigit(text[at])) digits += text[at++];
  std::int64_t exponent = 0;
  if (at < text.size()) {
    ++at;
    const bool down = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    // Past this bound every exponent gives the same answer: none, or zero.
    constexpr std::int64_t kBound = 1000000000;
    for (; at < text.size() && isDigit(text[at]); ++at) {
      exponent = exponent >= kBound ? kBound : exponent * 10 + (text[at] - '0');
    }
    if (down) exponent = -exponent;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  point -= static_cast<std::int64_t>(first);
  const std::int64_t length = point + exponent;
  if (length <= 0) return "0";
  if (length > kMaxIntegerDigits) return std::nullopt;
  std::string integer = digits.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(length, digits.size())));
  integer.append(static_cast<std::size_t>(length) - integer.size(), '0');
  return negative ? "-" + integer : integer;
}

// Accepts exactly "{", then key and scalar value pairs, then "}" and the end of input.
class FlatObjectReader : public nlohmann::json_sax<json> {
 public:
  explicit FlatObjectReader(ResponseMap& map) : map_(map) {}

  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& text) override {
    std::optional<std::string> integer = integerPartOf(text);
    return integer ? scalar(std::move(integer)) : invalid();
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
    // A number beyond a double's range has more digits than kMaxIntegerDigits.
    if (e.id == kNumberOverflow) return invalid();
    throw std::invalid_argument(readErrorText(position, lastRead, e));
  }

 private:
  enum class State { Start, Key, Value, Done };
  // The reader's error for a number that does not fit a double.
  static constexpr int kNumberOverflow = 406;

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
