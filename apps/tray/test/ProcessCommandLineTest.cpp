// The console's and the upgraded tray's command lines: quoting as Windows splits it back.
#include "process/CommandLineQuoting.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <vector>

namespace tray {
namespace {

struct QuotingCase {
    const wchar_t* name;
    std::wstring argument;
    std::wstring quoted;
    // Whether CommandLineToArgvW gives the argument back unchanged.
    bool roundTrips;
};

const std::vector<QuotingCase> kQuotingCases{
    {L"plain", L"-Xmx1024m", L"-Xmx1024m", true},
    {L"spaces", L"C:\\Program Files\\x", L"\"C:\\Program Files\\x\"", true},
    {L"trailing backslash", L"a b\\", L"\"a b\\\\\"", true},
    {L"folder with blanks and trailing backslash", L"C:\\My Install\\", L"\"C:\\My Install\\\\\"", true},
    {L"two trailing backslashes", L"a b\\\\", L"\"a b\\\\\\\\\"", true},
    {L"embedded quotes", L"say \"hi\"", L"\"say \\\"hi\\\"\"", true},
    {L"backslashes before a quote", L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\"", true},
    {L"backslashes before other characters stay", L"C:\\a b\\c", L"\"C:\\a b\\c\"", true},
    {L"tab", L"a\tb", L"\"a\tb\"", true},
    {L"no blank, no quote, backslash at the end", L"C:\\lib\\", L"C:\\lib\\", true},
    // Wrapped already: left as it is, and the splitter takes the quotes away.
    {L"already quoted", L"\"C:\\Program Files\\x\"", L"\"C:\\Program Files\\x\"", false},
    // Adds only its separating blank, which the splitter drops.
    {L"empty", L"", L"", false},
};

// The array and its strings are one block owned by the caller, so the arguments are copied before
// LocalFree releases it.
std::vector<std::wstring> split(const std::wstring& commandLine) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    return args;
}

TEST(ProcessCommandLine, QuotesEachArgumentSoThatWindowsSplitsItBack) {
    for (const auto& c : kQuotingCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.quoted, quoteArgument(c.argument));
        // The argument stands between two plain ones, so quoting that ends too early or too late
        // would also change the number of arguments or swallow "last".
        const std::wstring line = buildCommandLine(L"C:\\bin\\prog.exe", {L"first", c.argument, L"last"});
        EXPECT_EQ(L"C:\\bin\\prog.exe first " + c.quoted + L" last", line);
        if (c.roundTrips) {
            const auto args = split(line);
            // Stops here on a wrong count, because the next lines index into args.
            ASSERT_EQ(4u, args.size());
            EXPECT_EQ(c.argument, args[2]);
            EXPECT_EQ(L"last", args[3]);
        }
    }
}

TEST(ProcessCommandLine, QuotesTheCommandLikeAnArgument) {
    EXPECT_EQ(L"\"C:\\Program Files\\jre\\bin\\javaw.exe\" -a",
              buildCommandLine(L"C:\\Program Files\\jre\\bin\\javaw.exe", {L"-a"}));
    // Without arguments no blank is left behind the command.
    EXPECT_EQ(L"prog", buildCommandLine(L"prog", {}));
}

} // namespace
} // namespace tray
