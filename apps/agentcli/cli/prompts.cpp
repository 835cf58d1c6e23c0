/*
 * Fills the variables a PromptRecord points at, one field after another. AskStruct picks the
 * branch by the target's type and looks up the field's response key; a mapped value is checked
 * once and throws when it is bad, whereas the prompt functions repeat their question until the
 * answer is acceptable. Text fields go on to askText, which also handles enums and passwords.
 * Mistakes in the tags themselves raise ProgramFault, to keep them apart from bad input.
 */
#include "prompts.h"

#include <stdexcept>

#include "common/fatal_error.h"

namespace agentcli {
namespace {

// Only an absent tag yields the fallback; a tag present with an empty value is returned empty.
std::string tagOr(const PromptField& field, const std::string& tag, const std::string& fallback) {
  auto it = field.tags.find(tag);
  return it == field.tags.end() ? fallback : it->second;
}

std::runtime_error failedValidation(const std::string& key, const std::string& error) {
  return std::runtime_error("Response field '" + key + "' failed validation: " + error);
}

void askText(const PromptField& field, std::string& target, const std::string& prompt, const std::string& key,
             const ResponseMap& responses, Console& console) {
  bool hasEnum = field.tags.count("enum") != 0;
  // An "enum" tag alone is enough to make the field an enum; "type" need not be given.
  std::string type = tagOr(field, "type", hasEnum ? "enum" : "string");
  auto mapped = responses.find(key);
  if (type == "enum") {
    std::string list = tagOr(field, "enum", "");
    if (trimBlanks(list).empty()) throw ProgramFault("enum string missing values");
    std::vector<std::string> values = splitTrimmed(list);
    // A mapped value has to match a listed one exactly, case included. promptEnum is more lenient:
    // a typed "PLATFORM" is accepted and returned as "platform".
    Validator validator = validateEnum(values);
    if (mapped != responses.end()) {
      if (auto error = validator(mapped->second)) throw failedValidation(key, *error);
      target = mapped->second;
    } else {
      target = promptEnum(console, prompt, values, target);
    }
    return;
  }
  if (type != "string" && type != "password") throw ProgramFault("unknown string type");
  // Without a "validate" tag this is an empty function, so it has to be tested before each call.
  Validator validator = lengthValidatorOf(tagOr(field, "validate", ""));
  bool confirm = false;
  if (type == "password") {
    std::string word = tagOr(field, "confirm", "false");
    std::optional<bool> parsed = parseBoolWord(word);
    if (!parsed) throw ProgramFault("Invalid confirmation value");
    confirm = *parsed;
  }
  if (mapped != responses.end()) {
    if (validator) {
      if (auto error = validator(mapped->second)) throw failedValidation(key, *error);
    }
    target = mapped->second;
    return;
  }
  // A password prompt is not given the current value, so no default is shown for it.
  target = type == "password" ? promptPassword(console, prompt, confirm, validator)
                              : promptString(console, prompt, validator, target);
}

}  // namespace

// Empty text is no boolean word either and gives nullopt, leaving the caller to choose the error.
std::optional<bool> parseBoolWord(const std::string& text) {
  std::string word = toLowerAscii(text);
  if (word == "1" || word == "t" || word == "true" || word == "y" || word == "yes") return true;
  if (word == "0" || word == "f" || word == "false" || word == "n" || word == "no") return false;
  return std::nullopt;
}

void AskStruct(const PromptRecord& record, const ResponseMap& responses, Console& console) {
  for (const PromptField& field : record) {
    if (field.provided && *field.provided) continue;
    std::string prompt = tagOr(field, "prompt", field.name);
    // Response map keys are stored in lower case, so the tag or field name is lowered to match.
    std::string key = toLowerAscii(tagOr(field, "response", field.name));
    auto mapped = responses.find(key);

    // The variant holds one of three pointer types; once bool and timestamp are ruled out,
    // std::get for the string pointer cannot fail.
    if (bool* const* flag = std::get_if<bool*>(&field.target)) {
      if (mapped == responses.end()) {
        **flag = promptBool(console, prompt, **flag);
      } else if (std::optional<bool> value = parseBoolWord(mapped->second)) {
        **flag = *value;
      } else {
        throw failedValidation(key, "Invalid boolean value '" + mapped->second + "'");
      }
    } else if (std::optional<Timestamp>* const* time = std::get_if<std::optional<Timestamp>*>(&field.target)) {
      if (tagOr(field, "type", "timestamp") != "timestamp") throw ProgramFault("unknown time type");
      if (mapped == responses.end()) {
        **time = promptTime(console, prompt, **time);
      } else {
        try {
          **time = parseRfc3339(mapped->second);
        } catch (const std::exception& e) {
          throw Wrapped("Response field '" + key + "' is not a valid timestamp", e);
        }
      }
    } else {
      askText(field, *std::get<std::string*>(field.target), prompt, key, responses, console);
    }
  }
}

// An empty answer takes the fallback, or repeats the question when there is none. Blanks are
// trimmed at the ends only, so inner ones stay. End of input leaves the loop as a
// ConsoleReadError, which keeps a piped run from asking forever.
std::string promptString(Console& console, const std::string& prompt, const Validator& validator,
                         const std::string& fallback) {
  for (;;) {
    console.write(fallback.empty() ? prompt + ": " : prompt + " [" + fallback + "]: ");
    std::string answer = trimBlanks(console.readLine());
    if (answer.empty()) {
      if (!fallback.empty()) return fallback;
      continue;
    }
    if (validator) {
      if (auto error = validator(answer)) {
        console.write(*error + "\n");
        continue;
      }
    }
    return answer;
  }
}

// The rule is checked before the confirmation, so an unacceptable password is not asked for twice.
// A mismatch starts again from the first question. Both entries are trimmed, so they are compared
// without surrounding blanks.
std::string promptPassword(Console& console, const std::string& prompt, bool confirm, const Validator& validator) {
  for (;;) {
    console.write(prompt + ": ");
    std::string first = trimBlanks(console.readPassword());
    if (first.empty()) continue;
    if (validator) {
      if (auto error = validator(first)) {
        console.write(*error + "\n");
        continue;
      }
    }
    if (!confirm) return first;
    console.write("Confirm " + prompt + ": ");
    std::string second = trimBlanks(console.readPassword());
    if (first == second) return first;
    console.write("Passwords do not match\n");
  }
}

Timestamp promptTime(Console& console, const std::string& prompt, const std::optional<Timestamp>& fallback) {
  for (;;) {
    console.write(fallback ? prompt + " [" + formatRfc3339(*fallback) + "]: " : prompt + ": ");
    std::string answer = trimBlanks(console.readLine());
    // With no fallback, even an empty answer goes to the parser, and its std::invalid_argument
    // repeats the question.
    if (answer.empty() && fallback) return *fallback;
    try {
      return parseRfc3339(answer);
    } catch (const std::invalid_argument& e) {
      console.write(std::string("Invalid time (") + e.what() + ")\n");
    }
  }
}

// The capital letter marks what an empty answer means. Only "y" and "n" are taken here, in either
// case; "yes" repeats the question although a response file may use it.
bool promptBool(Console& console, const std::string& prompt, bool fallback) {
  for (;;) {
    console.write(prompt + (fallback ? " [Y/n]: " : " [y/N]: "));
    std::string answer = toLowerAscii(trimBlanks(console.readLine()));
    if (answer.empty()) return fallback;
    if (answer == "y") return true;
    if (answer == "n") return false;
  }
}

std::string promptEnum(Console& console, const std::string& prompt, const std::vector<std::string>& values,
                       const std::string& fallback) {
  std::string list = joinWith(values, ", ");
  for (;;) {
    console.write(fallback.empty() ? prompt + " (" + list + "): " : prompt + " (" + list + ") [" + fallback + "]: ");
    std::string answer = toLowerAscii(trimBlanks(console.readLine()));
    if (answer.empty() && !fallback.empty()) return fallback;
    // Returns the listed spelling, not the typed one, so callers can compare the result exactly,
    // as remoteTunnel does with "password".
    for (const std::string& value : values) {
      if (toLowerAscii(value) == answer) return value;
    }
    console.write("Invalid selection, choose one of " + list + "\n");
  }
}

}  // namespace agentcli
