// Checks of prompted and mapped answers, and the parsing of the length terms that
// configure them ("len>=8,len<200").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace agentcli {

// Returns the error text, or nothing for a valid value.
using Validator = std::function<std::optional<std::string>(const std::string&)>;

// Valid: min <= byte length < bound.
Validator validateLength(int min, int bound);
Validator validateEnum(std::vector<std::string> values);

// The validator of a tag's terms; an empty tag gives none. A malformed term is a fault
// of the program's own records and throws ProgramFault.
Validator lengthValidatorOf(const std::string& terms);

// Splits at "," and trims each part of blanks.
std::vector<std::string> splitTrimmed(const std::string& text);
std::string joinWith(const std::vector<std::string>& parts, const std::string& separator);
std::string trimBlanks(const std::string& text);

}  // namespace agentcli
