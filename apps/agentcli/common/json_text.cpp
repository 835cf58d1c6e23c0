/*
 * Parses JSON through a handler that passes the library's events on to its own tree builder, but
 * adds a limit on depth and rewrites errors. parseJsonText drives it, and readErrorText cuts the
 * input's text out of the library's message. Both kinds of refusal leave as std::invalid_argument.
 */
#include "json_text.h"

#include <stdexcept>

namespace agentcli {
namespace {

using nlohmann::json;

// The reader's own tree builder, with a bound on the nesting and errors without text.
class BoundedTreeBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // The tree is written straight into root, which must outlive this object.
  explicit BoundedTreeBuilder(json& root) : builder_(root) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
  bool string(string_t& value) { return builder_.string(value); }
  bool binary(binary_t& value) { return builder_.binary(value); }
  bool key(string_t& value) { return builder_.key(value); }
  // enter comes first, so a level that is too deep is refused before the builder adds anything for
  // it.
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& lastRead, const nlohmann::detail::exception& error) {
    throw std::invalid_argument(readErrorText(position, lastRead, error));
  }

 private:
  // Objects and arrays share one count: 64 open levels pass, the 65th throws. The end events must
  // lower it again, or siblings would add up as if nested.
  bool enter() {
    if (++depth_ > kMaxJsonDepth) {
      throw std::invalid_argument("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::size_t depth_ = 0;
};

}  // namespace

std::string readErrorText(std::size_t position, const std::string& lastRead,
                          const nlohmann::detail::exception& error) {
  std::string text = error.what();
  // Syntax errors end with the token read last; a number too large for its type names it.
  for (const std::string& quoted : {"; last read: '" + lastRead + "'", " '" + lastRead + "'"}) {
    if (std::size_t at = text.find(quoted); at != std::string::npos) text.erase(at, quoted.size());
  }
  // Messages without a line number get the byte position instead, so each text says where the
  // fault is.
  if (text.find(" at line ") == std::string::npos) text += " at byte " + std::to_string(position);
  return text;
}

json parseJsonText(std::string_view text, bool wholeText) {
  json value;
  BoundedTreeBuilder builder(value);
  // The result needs no check, because parse_error and enter throw instead of returning false.
  json::sax_parse(text, &builder, json::input_format_t::json, wholeText);
  return value;
}

}  // namespace agentcli
