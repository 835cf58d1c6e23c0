/*
 * Checks, without starting a process, how a program name is picked out of properties text and how
 * separate arguments become one command line. Each table row pairs an input with its exact result
 * and a loop compares them, so a new case needs only a new row.
 */
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/tray_properties.h"

namespace traystarter {
namespace {

constexpr const char* kKey = "tray.application.filename";

// The first matching line wins, so A.exe is expected although B.exe follows. Blanks around the key
// are dropped while those of the value stay, and the key must match in case.
TEST(TrayProperties, FindTheTrayProgramByTheLaunchersRules) {
  struct Case {
    const char* content;
    const char* expected;
  };
  const Case cases[] = {
      {"tray.application.filename = MyTray.exe   \n", " MyTray.exe   "},  // key trimmed, value as written
      {"tray.application.filename=A.exe\ntray.application.filename=B.exe\n", "A.exe"},
      {"!tray.application.filename=Bang.exe\n", "default"},
      {"#tray.application.filename=Hash.exe\n", "default"},
      {"  #tray.application.filename=X.exe\n", "default"},  // a key "#tray..." after blanks
      {"\ttray.application.filename\t=Tab.exe\r\n", "Tab.exe"},
      {"tray.application.filename\n", "tray.application.filename"},  // no "=": the line is the value
      {"Tray.Application.Filename=Case.exe\n", "default"},
      {"tray.application.filename=a\\=b\n", "a\\=b"},  // no escapes
      {"", "default"},
      {"tray.application.filename=Last.exe", "Last.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(propertyFrom(c.content, kKey, "default"), c.expected) << c.content;
  }
}

TEST(TrayProperties, TrimSpacesRemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trimSpaces(" \t MyTray.exe \r\n"), "MyTray.exe");
  EXPECT_EQ(trimSpaces("   "), "");
  EXPECT_EQ(trimSpaces("a b"), "a b");
}

TEST(TrayCommandLine, SimpleArgumentsGoAsTheyAreAndOthersAreQuoted) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::wstring expected;
  };
  const Case cases[] = {
      {{}, L"UiRunner.exe"},
      {{L"-min", L"-nosplash"}, L"UiRunner.exe -min -nosplash"},
      {{L"-qor_dir", L"C:\\Program Files\\Agent\\"}, L"UiRunner.exe -qor_dir \"C:\\Program Files\\Agent\\\\\""},
      {{L"C:\\a\\b"}, L"UiRunner.exe C:\\a\\b"},
      {{L""}, L"UiRunner.exe \"\""},
      {{L"say \"hi\""}, L"UiRunner.exe \"say \\\"hi\\\"\""},
      {{L"a\\\"b"}, L"UiRunner.exe \"a\\\\\\\"b\""},
      {{L"tab\there"}, L"UiRunner.exe \"tab\there\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinArguments(L"UiRunner.exe", c.arguments), c.expected);
  }
  EXPECT_EQ(joinArguments(L"My Tray.exe", {L"-min"}), L"\"My Tray.exe\" -min");
}

}  // namespace
}  // namespace traystarter
