// The texts of the runtime's connectivity values, including values the runtime may add.
#include <gtest/gtest.h>

#include <string>

#include "core/connectivity_texts.h"

namespace nativeuwp {
namespace {

// Tests one value past the last level, 4, and one below the first, -1, so both ends of the range
// are covered.
TEST(ConnectivityTexts, LevelsZeroToThreeAreNamedAndOthersUnknown) {
  const std::pair<std::int32_t, std::u16string> cases[] = {
      {0, u"None"}, {1, u"LocalAccess"}, {2, u"ConstrainedInternetAccess"},
      {3, u"InternetAccess"}, {4, u"Unknown"}, {-1, u"Unknown"}};
  for (const auto& [level, text] : cases) EXPECT_EQ(connectivityLevelText(level), text) << level;
}

// 0 and the unlisted 4 share a text, so Unknown alone does not tell them apart.
TEST(ConnectivityTexts, CostTypesOneToThreeAreNamedAndOthersUnknown) {
  const std::pair<std::int32_t, std::u16string> cases[] = {
      {0, u"Unknown"}, {1, u"Unrestricted"}, {2, u"Fixed"}, {3, u"Variable"}, {4, u"Unknown"}};
  for (const auto& [cost, text] : cases) EXPECT_EQ(networkCostTypeText(cost), text) << cost;
}

// EXPECT_STREQ compares the characters; plain equality on C strings would compare their addresses.
TEST(ConnectivityTexts, BooleansAreCapitalised) {
  EXPECT_STREQ(booleanText(true), "True");
  EXPECT_STREQ(booleanText(false), "False");
}

}  // namespace
}  // namespace nativeuwp
