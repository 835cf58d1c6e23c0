#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace agentcli {
namespace {

TEST(Utf8, WellFormedTextOnly) {
  struct Case {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"p\xC3\xA4ssw\xC3\xB6rd", true},                 // ä ö
      {"\xE2\x82\xAC \xF0\x9F\x94\x91", true},          // € and a four-byte key sign
      {"\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF", true},  // around the surrogates, the last code point
      {"p\xE4ssw\xF6rd", false},                        // Latin-1
      {"schl\x81ssel", false},                          // code page 437
      {"\xC3", false},                                  // cut off
      {"\xE2\x82", false},
      {"\xC0\xAF", false},                              // overlong "/"
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},                          // a surrogate
      {"\xF4\x90\x80\x80", false},                      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},
      {"\xC3\x28", false},                              // a bad continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUtf8(c.text), c.utf8) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace agentcli
