/*
 * Joins a program and its arguments into one command line, escaping quotes and the backslashes
 * before them.
 */
#include "process/CommandLineQuoting.h"

namespace tray {

std::wstring quoteArgument(const std::wstring& argument) {
    const bool needsNoQuotes = argument.find_first_of(L" \t\n\v\"") == std::wstring::npos;
    const bool alreadyQuoted = argument.size() >= 2 && argument.front() == L'"' && argument.back() == L'"';
    if (needsNoQuotes || alreadyQuoted) {
        return argument;
    }
    std::wstring quoted(1, L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        // Backslashes are counted, not copied, until the next character shows whether they need
        // doubling.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes 1 * 2 + 1 = 3, then the quote follows.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // Without doubling, a trailing backslash would escape the closing quote.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring buildCommandLine(const std::wstring& command, const std::vector<std::wstring>& arguments) {
    std::wstring line = quoteArgument(command);
    for (const auto& argument : arguments) {
        line += L' ';
        line += quoteArgument(argument);
    }
    return line;
}

} // namespace tray
