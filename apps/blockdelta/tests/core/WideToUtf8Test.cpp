/*
 * Checks the UTF-16 to UTF-8 conversion through both forms used here, a string view and a
 * zero-terminated pointer, against UTF-8 bytes written out by hand.
 */
#include <gtest/gtest.h>

#include "ntfsparsercore/text/WideToUtf8.h"

namespace {

TEST(WideToUtf8, ConvertsEveryPlaneAndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string text;
    std::string expected;
  };
  const Case cases[] = {
      {u"", ""},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD83D)) + u"x", "\xef\xbf\xbdx"},
      {u"x" + std::u16string(1, char16_t(0xDE00)), "x\xef\xbf\xbd"},
      {std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ntfsparsercore::WideToUtf8(std::u16string_view(c.text)), c.expected);
  }
  // The pointer form stops at the first zero, so the c behind it must not appear; a null pointer
  // gives an empty string.
  const char16_t terminated[] = {u'a', u'b', 0, u'c', 0};
  EXPECT_EQ(ntfsparsercore::WideToUtf8(terminated), "ab");
  EXPECT_EQ(ntfsparsercore::WideToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

}  // namespace
