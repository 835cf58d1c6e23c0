#include "cli/response_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace agentcli {
namespace {

TEST(ResponseFile, FlatObjectBecomesLowerCasedTextMap) {
  struct Case {
    const char* name;
    const char* json;
    ResponseMap expected;
  } cases[] = {
      {"keys in any case", R"({"GROUP": "g1", "Account_Name": "me"})", {{"group", "g1"}, {"account_name", "me"}}},
      {"booleans as words", R"({"restore_workspace": true, "x": false})", {{"restore_workspace", "true"}, {"x", "false"}}},
      {"numbers cut toward zero", R"({"a": 1, "b": 2.9, "c": -2.9, "d": -0.5, "e": 1e3, "f": 18446744073709551615})",
       {{"a", "1"}, {"b", "2"}, {"c", "-2"}, {"d", "0"}, {"e", "1000"}, {"f", "18446744073709551615"}}},
      {"null makes no entry", R"({"group": null, "a": "x"})", {{"a", "x"}}},
      {"later duplicate wins, also across case", R"({"Group": "a", "group": "b"})", {{"group", "b"}}},
      {"strings stay as they are", R"({"k": "  Mixed Case \u00e9 "})", {{"k", "  Mixed Case \xC3\xA9 "}}},
      {"empty object", " {} \n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseResponses(c.json), c.expected) << c.name;
  }
}

TEST(ResponseFile, AnythingButOneFlatObjectIsInvalid) {
  for (const char* json : {R"({"a": {"b": 1}})", R"({"a": [1]})", R"([])", R"("text")", R"(1)", R"({} {})",
                           R"({"a": 1} "b")", "{}x"}) {
    try {
      ParseResponses(json);
      ADD_FAILURE() << json;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid JSON") << json;
    }
  }
}

TEST(ResponseFile, MalformedTextGivesTheReadersOwnError) {
  for (const char* json : {"", "{", R"({"a": })", R"({"a" 1})", R"({a: 1})", "{\"a\": 1,}"}) {
    try {
      ParseResponses(json);
      ADD_FAILURE() << json;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()), "Invalid JSON") << json;
      EXPECT_NE(std::string(e.what()).find("parse"), std::string::npos) << json << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace agentcli
