// The tray's command line: its program name and the launcher's own arguments.
#pragma once

#include <string>
#include <vector>

namespace traystarter {

// An argument as the child's command-line parser must see it: unchanged when it holds no
// blank, tab, line break or double quote and is not empty; else quoted by the rules of
// CommandLineToArgvW (backslashes doubled only before a quote).
std::wstring quoteArgument(const std::wstring& argument);

// `first`, then for each argument a blank and the argument, quoted where it needs it.
std::wstring joinArguments(const std::wstring& first, const std::vector<std::wstring>& arguments);

}  // namespace traystarter
