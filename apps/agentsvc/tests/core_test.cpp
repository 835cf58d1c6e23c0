/*
 * Tests the parts of the service host that turn text into settings: properties parsing, VM
 * options, service names, log lines and mode words. Most tests walk a table of inputs and expected
 * results, and stream the input or a label into the assertion so that a failure names its row.
 * File contents are given as strings, and the service name tests replace the file system with a
 * map.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/invoker_settings.h"
#include "core/log_line.h"
#include "core/program_mode.h"
#include "core/properties.h"
#include "core/service_names.h"

namespace agentsvc {
namespace {

// Pins the literal reading rules, where blanks, backslashes and "!" have no special meaning. In
// the row "k=a\\\nb=c\n" the value ends in a backslash, and the next line is still an entry of its
// own.
TEST(PropertiesReader, KeepsKeysAndValuesExactlyAsWritten) {
  struct Case {
    const char* content;
    const char* key;
    const char* value;  // nullptr: no such property
  };
  const Case cases[] = {
      {"a = b\n", "a ", " b"},                       // blanks belong to key and value
      {"a=b=c\n", "a", "b=c"},                       // split at the first "="
      {"x=1\nx=2\n", "x", "1"},                      // the first of duplicates wins
      {"  #k=v\n", "  #k", "v"},                     // "#" after blanks is no comment
      {"!k=v\n", "!k", "v"},                         // "!" is no comment
      {"#k=v\n", "#k", nullptr},                     // "#" in the first column is
      {"k=v\r\n", "k", "v"},                         // CR LF reads as LF
      {"k=v\r", "k", "v\r"},                         // a lone CR stays
      {"k=a\\\nb=c\n", "k", "a\\"},                  // no continuation lines
      {"k=a\\:b\n", "k", "a\\:b"},                   // no escapes
      {"no separator\nk=\n", "k", ""},               // lines without "=" are skipped
      {"K=upper\n", "k", nullptr},                   // keys are case-sensitive
      {"last=no newline", "last", "no newline"},
  };
  for (const Case& c : cases) {
    // parse appends, so a fresh object for each row keeps earlier rows from answering the lookup.
    cpputil::Properties properties;
    properties.parse(c.content);
    const cpputil::Property* property = properties.get(c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(property, nullptr) << c.content;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the pointer.
      ASSERT_NE(property, nullptr) << c.content;
      EXPECT_EQ(property->value(), c.value) << c.content;
    }
  }
}

TEST(PropertiesReader, LoadAppendsAndReportsAMissingFile) {
  cpputil::Properties properties;
  properties.add(cpputil::Property("working-dir", "C:\\App\\"));
  // A failed load must leave the content alone, which the size of 1 then confirms.
  EXPECT_EQ(properties.load("/nonexistent/folder/service.properties"), -1);
  EXPECT_EQ(properties.size(), 1u);
  properties.parse("working-dir=D:\\Other\\\n");
  // The entry added by hand precedes the parsed one, and the first match wins; a caller can thus
  // preset a value that a file can't override.
  EXPECT_EQ(properties.get("working-dir")->value(), "C:\\App\\");
  properties.clear();
  EXPECT_EQ(properties.get("working-dir"), nullptr);
}

// The C++ literals double each backslash. "\\\\\\=" is three backslashes and "=": the first two
// give one backslash, the third with "=" gives "=". In "line\\n" the backslash stands before the
// letter n and is kept, as is a trailing one with nothing after it.
TEST(UnescapeValue, UndoesOnlyColonEqualsAndBackslash) {
  const std::pair<const char*, const char*> cases[] = {
      {"-Dx\\=y\\:z", "-Dx=y:z"},
      {"a\\\\b", "a\\b"},
      {"line\\n", "line\\n"},
      {"trailing\\", "trailing\\"},
      {"\\\\\\=", "\\="},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(unescapeValue(input), expected) << input;
  }
}

// A missing key and an unusable value differ: no "memory" at all gives 512, while "memory=" and
// "memory=abc" give 256. The rows 64 and 65 sit on either side of the limit, and " 800" shows that
// the blank kept by the parser is skipped when the number is read.
TEST(InvokerSettings, HeapFollowsTheMemoryRules) {
  const std::pair<const char*, int> cases[] = {
      {nullptr, 512},        {"memory=1024\n", 1024}, {"memory=64\n", 256},     {"memory=65\n", 65},
      {"memory=abc\n", 256}, {"memory=\n", 256},      {"memory=2048MB\n", 2048}, {"memory= 800\n", 800},
      {"memory=-900\n", 256}, {"memory=99999999999\n", 256},
  };
  for (const auto& [content, expected] : cases) {
    cpputil::Properties properties;
    if (content != nullptr) properties.parse(content);
    EXPECT_EQ(heapMbFromMemory(properties), expected) << (content ? content : "(absent)");
  }
}

// The rows cover doubled and trailing blanks, which yield no empty option, and a file that lists
// extra-params first, where the jvm.args tokens still come first in the result.
TEST(InvokerSettings, ExtraOptionsComeInOrderUnescapedWithoutEmptyOnes) {
  struct Case {
    const char* content;
    std::vector<std::string> expected;
  };
  const std::string ttl = "-Dsun.net.inetaddr.ttl=300";
  const Case cases[] = {
      {"", {ttl}},
      {"jvm.args=-Da=1 -Db\\=c\n", {ttl, "-Da=1", "-Db=c"}},
      {"jvm.args=-Da=1  -Db=2 \n", {ttl, "-Da=1", "-Db=2"}},
      {"extra-params=-Dpath=C\\:\\\\Program Files\\\\x\n", {ttl, "-Dpath=C:\\Program Files\\x"}},
      {"extra-params=-Dz=1\njvm.args=-Da=1\n", {ttl, "-Da=1", "-Dz=1"}},
      {"extra-params=\njvm.args=\n", {ttl}},
  };
  for (const Case& c : cases) {
    cpputil::Properties properties;
    properties.parse(c.content);
    EXPECT_EQ(extraVmOptions(properties), c.expected) << c.content;
  }
}

// Compares the whole vector, so a change in order fails just as a changed option does.
TEST(InvokerSettings, OptionListHasTheFixedOrder) {
  EXPECT_EQ(vmOptionList("C:\\a.jar", "C:\\lib", 512, {"-Dsun.net.inetaddr.ttl=300", "-Da=1"}),
            (std::vector<std::string>{"-Djava.class.path=C:\\a.jar", "-Djava.library.path=C:\\lib", "-Xmx512m",
                                      "-Dsun.net.inetaddr.ttl=300", "-Da=1"}));
}

// Byte order puts upper case before lower case, hence B.jar ahead of a.jar. One jar gets no
// separator, and an empty list gives an empty class path.
TEST(InvokerSettings, ClassPathIsSortedWithoutATrailingSeparator) {
  EXPECT_EQ(classPathOf("C:\\A\\lib\\", {"z.jar", "B.jar", "a.jar"}), "C:\\A\\lib\\B.jar;C:\\A\\lib\\a.jar;C:\\A\\lib\\z.jar");
  EXPECT_EQ(classPathOf("C:\\A\\lib\\", {"one.jar"}), "C:\\A\\lib\\one.jar");
  EXPECT_EQ(classPathOf("C:\\A\\lib\\", {}), "");
}

// The same object is asked before and after parsing, so the default is seen to give way once the
// key exists.
TEST(InvokerSettings, MainClassDefaultsToTheAgents) {
  cpputil::Properties properties;
  EXPECT_EQ(mainClass(properties), "com.tobrin.agentservice.Start");
  properties.parse("main-class=org.example.Main\n");
  EXPECT_EQ(mainClass(properties), "org.example.Main");
}

// A file system of properties files in memory.
struct FakeFiles {
  std::map<std::wstring, std::string> files;
  // The lambda captures this, so the FakeFiles object must outlive the loader made from it.
  PropertiesLoader loader() const {
    return [this](const std::wstring& path, cpputil::Properties& into) {
      auto it = files.find(path);
      // An unknown path counts as a file that could not be opened, which lets a row leave files
      // out.
      if (it == files.end()) return false;
      into.parse(it->second);
      return true;
    };
  }
};

// The test's values are ASCII.
std::wstring pathOf(const std::string& value) { return std::wstring(value.begin(), value.end()); }

TEST(ServiceNames, ComeFromBrandSetupAndServiceFiles) {
  struct Case {
    const char* what;
    std::map<std::wstring, std::string> files;
    std::wstring configFolder;
    std::string serviceName;
    std::string displayName;
  };
  const Case cases[] = {
      {"no files", {}, L"C:\\P\\", "VantrelPro-Qor", "Vantrel Pro Qor"},
      {"brand file", {{L"C:\\P\\brand\\brand.properties", "brandLongName=Brand X\n"}}, L"C:\\P\\", "VantrelPro-Qor",
       "Brand X"},
      {"custom brand wins",
       {{L"C:\\P\\brand\\brand.properties", "brandLongName=Brand X\n"},
        {L"C:\\P\\custombrand.properties", "brandLongName=Custom Y\n"}},
       L"C:\\P\\", "VantrelPro-Qor", "Custom Y"},
      {"config folder without backslash",
       {{L"C:\\P\\setup.properties", "config.dir=D:\\Cfg\n"},
        {L"D:\\Cfg\\custombrand.properties", "brandLongName=Cfg Brand\n"},
        {L"D:\\Cfg\\service.properties", "service.name=CfgSvc\n"},
        {L"C:\\P\\service.properties", "service.name=NotThisOne\n"}},
       L"D:\\Cfg\\", "CfgSvc", "Cfg Brand"},
      {"config folder with backslash", {{L"C:\\P\\setup.properties", "config.dir=D:\\Cfg\\\n"}}, L"D:\\Cfg\\",
       "VantrelPro-Qor", "Vantrel Pro Qor"},
      {"empty config folder",
       {{L"C:\\P\\setup.properties", "config.dir=\n"}, {L"C:\\P\\service.properties", "service.name=Here\n"}},
       L"C:\\P\\", "Here", "Vantrel Pro Qor"},
  };
  for (const Case& c : cases) {
    // Named so that it lives through both calls below, whose loaders point back to it.
    FakeFiles files{c.files};
    EXPECT_EQ(configFolderOf(L"C:\\P\\", files.loader(), pathOf), c.configFolder) << c.what;
    const ServiceNames names = readServiceNames(L"C:\\P\\", files.loader(), pathOf);
    EXPECT_EQ(names.serviceName, c.serviceName) << c.what;
    EXPECT_EQ(names.displayName, c.displayName) << c.what;
  }
}

TEST(LogLine, HasDateTimeLevelAndText) {
  std::tm t{};
  // std::tm stores years since 1900 and months from 0, so these fields stand for January 2026.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(formatLogLine(t, LogLevel::Error, "boom"), "01/05/26 07:03:09 Error: boom\n");
  EXPECT_EQ(formatLogLine(t, LogLevel::Message, "m"), "01/05/26 07:03:09 Message: m\n");
  EXPECT_EQ(formatLogLine(t, LogLevel::Debug, "d"), "01/05/26 07:03:09 Debug: d\n");
  // An hour past noon shows that the clock runs to 24 hours, with no AM or PM.
  t.tm_hour = 23;
  EXPECT_EQ(formatLogLine(t, LogLevel::Trace, "t"), "01/05/26 23:03:09 Trace: t\n");
}

// Both prefixes and mixed case are accepted, and "remove" is a second word for uninstalling. The
// word must match in full: "-installx" is too long, "--install" keeps a dash, and "-" leaves an
// empty word, so all three ask for the usage text.
TEST(ProgramMode, FirstArgumentChoosesTheMode) {
  const std::pair<const char*, ProgramMode> cases[] = {
      {"-install", ProgramMode::Install},   {"/INSTALL", ProgramMode::Install},
      {"-uninstall", ProgramMode::Uninstall}, {"/REMOVE", ProgramMode::Uninstall},
      {"-remove", ProgramMode::Uninstall},  {"-Debug", ProgramMode::Debug},
      {"-start", ProgramMode::Start},       {"/nostalgia", ProgramMode::Nostalgia},
      {nullptr, ProgramMode::Usage},        {"install", ProgramMode::Usage},
      {"--install", ProgramMode::Usage},    {"-installx", ProgramMode::Usage},
      {"-", ProgramMode::Usage},            {"", ProgramMode::Usage},
  };
  for (const auto& [argument, mode] : cases) {
    EXPECT_EQ(programModeOf(argument), mode) << (argument ? argument : "(none)");
  }
}

}  // namespace
}  // namespace agentsvc
