/*
 * Tests the way from a command line to option values: Win32ArgsExtractor splits the text into wide
 * arguments, and Parser matches them against the options added to it and answers by option name in
 * UTF-8. Options are added before parse(), and each parse() replaces the results of the one
 * before. Ask optionExists() first, because optionValue() throws for an option that was not found.
 */
#include "args/Parser.h"
#include "args/Win32ArgsExtractor.h"

#include <Poco/Util/OptionException.h>

#include <gtest/gtest.h>

#include <windows.h>

namespace tray {
namespace {

using Values = std::vector<std::string>;

// With found true, nullopt means that the option stood there without a value, which differs from
// Values{""}, one value that is empty.
struct ParseCase {
    const char* what;
    ArgList args;
    bool found;
    std::optional<Values> values;
};


TEST(Parser, FlagIsAWholeArgumentWithDashOrSlashAndExactCase) {
    const std::vector<std::pair<ArgList, bool>> cases = {
        {{L"-log"}, true},
        {{L"/log"}, true},
        {{L"tray.exe", L"-min", L"-log"}, true},
        {{L"-log", L"-log"}, true},
        {{L"-Log"}, false},
        {{L"--log"}, false},
        {{L"-log=1"}, false},
        {{L"log"}, false},
        {{L"- log"}, false},
        {{}, false},
    };
    for (const auto& [args, found] : cases) {
        Parser parser;
        parser.addOption(std::make_unique<SimpleOption>("log"));
        parser.parse(args);
        // The label copies each wide character into a char, which is enough for the ASCII
        // arguments used here. An empty list is handled apart because back() needs an element.
        EXPECT_EQ(parser.optionExists("log"), found) << (args.empty() ? std::string("<empty>") : std::string(args.back().begin(), args.back().end()));
        if (found) {
            // A flag that is present has no value, so reading it gives nullopt and does not throw.
            EXPECT_FALSE(parser.optionValue("log").has_value());
        }
    }
}

TEST(Parser, OptionWithValuesTakesTheArgumentsUpToTheNextOption) {
    // The dash form is looked for first: "/qor_dir X -qor_dir Y" gives Y, while of two dash forms
    // the first counts. Any argument starting with a dash or slash ends the values, even one the
    // parser was not told about, such as -min here. The UTF-8 literal is split before "cke"
    // because the c would otherwise be read as part of the hex escape.
    const std::vector<ParseCase> cases = {
        {"one value", {L"tray.exe", L"-qor_dir", L"C:\\Agent"}, true, Values{"C:\\Agent"}},
        {"two values", {L"-qor_dir", L"C:\\A", L"C:\\B", L"-min"}, true, Values{"C:\\A", "C:\\B"}},
        {"slash form", {L"/qor_dir", L"C:\\Agent"}, true, Values{"C:\\Agent"}},
        {"followed by an option", {L"-qor_dir", L"-min"}, true, std::nullopt},
        {"followed by a slash option", {L"-qor_dir", L"/min", L"C:\\A"}, true, std::nullopt},
        {"last argument", {L"tray.exe", L"-qor_dir"}, true, std::nullopt},
        {"dash form wins over an earlier slash form", {L"/qor_dir", L"X", L"-qor_dir", L"Y"}, true, Values{"Y"}},
        {"first of two dash forms", {L"-qor_dir", L"X", L"-qor_dir", L"Y"}, true, Values{"X"}},
        {"empty value is a value", {L"-qor_dir", L"", L"-min"}, true, Values{""}},
        {"non-ASCII value in UTF-8", {L"-qor_dir", L"C:\\Br\u00fccke"}, true, Values{"C:\\Br\xc3\xbc" "cke"}},
        {"wrong case", {L"-QOR_DIR", L"C:\\Agent"}, false, std::nullopt},
        {"absent", {L"tray.exe", L"C:\\Agent"}, false, std::nullopt},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        Parser parser;
        parser.addOption(std::make_unique<ArgOption>("qor_dir"));
        parser.parse(c.args);
        // Must stop the row on a mismatch, since optionValue() would throw for an option that is
        // missing.
        ASSERT_EQ(parser.optionExists("qor_dir"), c.found);
        if (c.found) {
            EXPECT_EQ(parser.optionValue("qor_dir"), c.values);
        }
    }
}

TEST(Parser, ResultsOfAnEarlierParseNeverLeakAndUnfoundOptionsRaise) {
    Parser parser;
    parser.addOption(std::make_unique<SimpleOption>("log"));
    parser.addOption(std::make_unique<ArgOption>("qor_dir"));
    // "stray" counts as a second value of qor_dir, and -unknown ends the list without being
    // recorded, as no such option was added.
    parser.parse({L"-log", L"-qor_dir", L"C:\\Agent", L"stray", L"-unknown"});
    EXPECT_TRUE(parser.optionExists("log"));
    EXPECT_TRUE(parser.optionExists("qor_dir"));
    EXPECT_FALSE(parser.optionExists("unknown"));

    parser.parse({L"-min"});
    EXPECT_FALSE(parser.optionExists("log"));
    EXPECT_FALSE(parser.optionExists("qor_dir"));
    try {
        parser.optionValue("qor_dir");
        FAIL() << "no exception";
    } catch (const Poco::Util::UnknownOptionException& error) {
        EXPECT_EQ(error.message(), "No option [qor_dir] found");
    }
}

TEST(Win32ArgsExtractor, SplitsByTheWindowsRulesAndAnEmptyTextGivesTheProgramPath) {
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    // CommandLineToArgvW behaves the same way: for an empty string it gives the path of the
    // running program, not an empty list.
    EXPECT_EQ(Win32ArgsExtractor(L"").args(), ArgList{self});
    EXPECT_EQ(Win32ArgsExtractor(L"-qor_dir \"C:\\Program Files\\Qor\" -min").args(),
              (ArgList{L"-qor_dir", L"C:\\Program Files\\Qor", L"-min"}));
    EXPECT_EQ(Win32ArgsExtractor(L"\"C:\\Qor\\tray.exe\" -close").args(),
              (ArgList{L"C:\\Qor\\tray.exe", L"-close"}));
}

} // namespace
} // namespace tray
