/*
 * Runs parseJavaProperties over a table of small texts and compares the complete result, so a
 * missing, extra or altered entry fails the case. The literals pass through two layers of
 * escaping, C++ first and the properties format second: `C:\\\\Data` in the source is `C:\\Data`
 * in the text and `C:\Data` once parsed.
 */
#include "common/java_properties.h"

#include <gtest/gtest.h>

namespace agentcli {
namespace {

struct Case {
  const char* name;
  const char* text;
  Properties expected;
};

TEST(JavaProperties, ReadsAsJavaDoes) {
  const Case cases[] = {
      {"plain", "config.dir=C:\\\\Data\n", {{"config.dir", "C:\\Data"}}},
      {"separators", "a=1\nb:2\nc 3\nd = 4\ne\t:\t5\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}},
      {"comments and blank lines", "# x=1\n  ! y=2\n\n   \nz=3", {{"z", "3"}}},
      {"value keeps trailing blanks and inner separators", "k = a=b:c  \n", {{"k", "a=b:c  "}}},
      {"empty value", "config.dir=\n", {{"config.dir", ""}}},
      {"key without value", "lonely\n", {{"lonely", ""}}},
      {"escaped separator in key", "a\\=b=c\n", {{"a=b", "c"}}},
      {"escapes", "k=\\t\\n\\r\\f\\q\n", {{"k", "\t\n\r\fq"}}},
      {"unicode escapes", "k=\\u00e9\\ud83d\\ude00\n", {{"k", "\xC3\xA9\xF0\x9F\x98\x80"}}},
      {"continuation drops leading blanks", "k=one \\\n    two\n", {{"k", "one two"}}},
      {"even backslashes do not continue", "k=a\\\\\nj=b\n", {{"k", "a\\"}, {"j", "b"}}},
      {"continuation at end of file", "k=a\\", {{"k", "a"}}},
      {"CR and CRLF line ends", "a=1\r\nb=2\rc=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"later key wins", "a=1\na=2\n", {{"a", "2"}}},
      {"comment marker inside a continued line is text", "k=a\\\n#b\n", {{"k", "a#b"}}},
      {"utf-8 passes through", "dir=C:\\\\Donn\xC3\xA9" "es\n", {{"dir", "C:\\Donn\xC3\xA9" "es"}}},
  };
  for (const Case& c : cases) {
    // The one assertion serves the whole table, so the streamed name tells which case failed;
    // EXPECT rather than ASSERT lets the later cases still run.
    EXPECT_EQ(parseJavaProperties(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace agentcli
