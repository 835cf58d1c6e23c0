/*
 * Provides the text helpers and answer checks behind the prompts. A Validator returns nothing for
 * a good value and an error text for a bad one, leaving it to the caller to ask again or throw.
 * lengthValidatorOf turns a "validate" tag into such a function by splitting it at commas and
 * reducing the terms to one range.
 */
#include "validators.h"

#include <algorithm>
#include <limits>

#include "common/fatal_error.h"

namespace agentcli {

std::string trimBlanks(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Empty parts are kept: "a,,b" gives three parts, and empty text gives one empty part.
std::vector<std::string> splitTrimmed(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    parts.push_back(trimBlanks(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string joinWith(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The range is half open and counts bytes, so a UTF-8 letter may count more than once.
Validator validateLength(int min, int bound) {
  return [min, bound](const std::string& value) -> std::optional<std::string> {
    if (value.size() >= static_cast<size_t>(min) && value.size() < static_cast<size_t>(bound)) return std::nullopt;
    return "Must be between " + std::to_string(min) + " and " + std::to_string(bound) + " characters";
  };
}

Validator validateEnum(std::vector<std::string> values) {
  // The list is moved into the closure, so the validator does not depend on the caller's vector.
  return [values = std::move(values)](const std::string& value) -> std::optional<std::string> {
    if (std::find(values.begin(), values.end(), value) != values.end()) return std::nullopt;
    return "Invalid value '" + value + "' for enum, must be one of " + joinWith(values, ", ");
  };
}

// Terms are reduced to an inclusive minimum and an exclusive bound: "len>=8,len<55" gives 8 and
// 55, accepting 8 to 54, while "len>7,len<=54" gives the same pair. If a side is repeated, the
// later term wins.
Validator lengthValidatorOf(const std::string& terms) {
  if (terms.empty()) return nullptr;
  int min = 0;
  int bound = 8192;
  for (const std::string& term : splitTrimmed(terms)) {
    if (term.rfind("len", 0) != 0) throw ProgramFault("unknown validation term");
    std::string rest = trimBlanks(term.substr(3));
    size_t opLength = 0;
    while (opLength < rest.size() && (rest[opLength] == '<' || rest[opLength] == '>' || rest[opLength] == '=' ||
                                      rest[opLength] == '!')) {
      ++opLength;
    }
    std::string op = rest.substr(0, opLength);
    std::string number = trimBlanks(rest.substr(opLength));
    // At most nine digits are allowed, so std::stoi cannot overflow, nor can the n + 1 below.
    if (op.empty() || number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      throw ProgramFault("invalid validation term");
    }
    int n = std::stoi(number);
    if (op == ">=") {
      min = n;
    } else if (op == ">") {
      min = n + 1;
    } else if (op == "<") {
      bound = n;
    } else if (op == "<=") {
      bound = n + 1;
    } else {
      throw ProgramFault("invalid validation comparator");
    }
  }
  return validateLength(min, bound);
}

}  // namespace agentcli
