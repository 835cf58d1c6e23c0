#pragma once

#include <string>
#include <vector>

namespace tray {

// One argument as the Windows argument splitter (CommandLineToArgvW, the C runtime) reads
// it back: unchanged when it needs no quotes or is already wrapped in them, otherwise
// wrapped in double quotes with the backslashes before a quote, and before the closing
// quote, doubled.
std::wstring quoteArgument(const std::wstring& argument);

// The quoted command, then a blank and the quoted form of each argument.
std::wstring buildCommandLine(const std::wstring& command, const std::vector<std::wstring>& arguments);

} // namespace tray
