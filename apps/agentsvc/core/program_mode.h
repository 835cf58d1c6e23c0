// The program's modes, chosen by its first argument.
#pragma once

namespace agentsvc {

enum class ProgramMode { Install, Uninstall, Debug, Start, Nostalgia, Usage };

// "-" or "/" followed by one of the mode words, without regard to case; anything else
// (and no argument) asks for the usage text.
ProgramMode programModeOf(const char* firstArgument);

}  // namespace agentsvc
