/*
 * Maps the first command line argument to a mode by comparing the word after its prefix character
 * with a small table.
 */
#include "program_mode.h"

#include <cctype>
#include <string_view>

namespace agentsvc {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 may
    // be; hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

ProgramMode programModeOf(const char* firstArgument) {
  // The null test must come first; an empty argument fails the prefix test on its terminator.
  if (firstArgument == nullptr || (firstArgument[0] != '-' && firstArgument[0] != '/')) {
    return ProgramMode::Usage;
  }
  // Only one prefix character is dropped, so "--install" leaves "-install" and matches nothing.
  const std::string_view word(firstArgument + 1);
  struct Entry {
    std::string_view word;
    ProgramMode mode;
  };
  static constexpr Entry kWords[] = {
      {"install", ProgramMode::Install}, {"uninstall", ProgramMode::Uninstall}, {"remove", ProgramMode::Uninstall},
      {"debug", ProgramMode::Debug},     {"start", ProgramMode::Start},         {"nostalgia", ProgramMode::Nostalgia},
  };
  for (const Entry& entry : kWords) {
    if (equalsIgnoringCase(word, entry.word)) {
      return entry.mode;
    }
  }
  return ProgramMode::Usage;
}

}  // namespace agentsvc
