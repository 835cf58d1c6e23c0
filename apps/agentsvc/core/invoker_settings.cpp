/*
 * Derives the parts of a Java VM start from parsed service.properties: heap size, extra options,
 * main class and class path. The functions share no state, so a caller may ask in whatever order
 * it likes, but vmOptionList needs the results of the others as its arguments. Missing keys lead
 * to defaults and bad numbers are replaced, so nothing here reports an error.
 */
#include "invoker_settings.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace agentsvc {

namespace {

// The leading decimal integer of a text as atoi reads it (leading white space, an
// optional sign); false when there is none or it does not fit an int.
bool leadingInteger(std::string_view text, int& out) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Wider than int, so the step past the int limit can be seen before it overflows: 99999999999 is
  // given up at its tenth digit, when value is 9999999999.
  long long value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    if (value > std::numeric_limits<int>::max()) {
      return false;
    }
  }
  // Reached for "", "abc" or a lone sign; out is left untouched.
  if (digits == 0) {
    return false;
  }
  out = static_cast<int>(negative ? -value : value);
  return true;
}

}  // namespace

int heapMbFromMemory(const cpputil::Properties& serviceProperties) {
  const cpputil::Property* memory = serviceProperties.get("memory");
  if (memory == nullptr) {
    return kUnsetHeapMb;
  }
  int value = 0;
  // Text after the digits is ignored, so "2048MB" gives 2048; 65 is the smallest value taken,
  // while 64 and negative numbers fall through to the default.
  if (leadingInteger(memory->value(), value) && value > 64) {
    return value;
  }
  return kDefaultHeapMb;
}

std::vector<std::string> extraVmOptions(const cpputil::Properties& serviceProperties) {
  std::vector<std::string> options{"-Dsun.net.inetaddr.ttl=300"};
  if (const cpputil::Property* args = serviceProperties.get("jvm.args")) {
    std::string_view rest = args->value();
    while (true) {
      const std::size_t blank = rest.find(' ');
      const std::string_view token = rest.substr(0, blank);
      if (!token.empty()) {
        // Unescaping follows the split, so a backslash before a blank can't keep a token together.
        options.push_back(unescapeValue(token));
      }
      if (blank == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(blank + 1);
    }
  }
  // Not split at blanks, so one option may contain them, as in a path through "Program Files".
  if (const cpputil::Property* extra = serviceProperties.get("extra-params")) {
    if (!extra->value().empty()) {
      options.push_back(unescapeValue(extra->value()));
    }
  }
  return options;
}

std::string mainClass(const cpputil::Properties& serviceProperties) {
  // A key present with an empty value yields an empty name, not the default.
  const cpputil::Property* property = serviceProperties.get("main-class");
  return property != nullptr ? property->value() : std::string(kDefaultMainClass);
}

std::string classPathOf(std::string_view libFolder, std::vector<std::string> jarNames) {
  std::sort(jarNames.begin(), jarNames.end());
  std::string classPath;
  for (const std::string& name : jarNames) {
    if (!classPath.empty()) {
      classPath += ';';
    }
    classPath.append(libFolder).append(name);
  }
  return classPath;
}

std::vector<std::string> vmOptionList(std::string_view classPath, std::string_view libraryPath, int heapMb,
                                      const std::vector<std::string>& extraOptions) {
  std::vector<std::string> options;
  options.reserve(extraOptions.size() + 3);
  options.push_back("-Djava.class.path=" + std::string(classPath));
  options.push_back("-Djava.library.path=" + std::string(libraryPath));
  options.push_back("-Xmx" + std::to_string(heapMb) + "m");
  // Placed last, so an -Xmx in "jvm.args" comes after the one built from heapMb.
  options.insert(options.end(), extraOptions.begin(), extraOptions.end());
  return options;
}

}  // namespace agentsvc
