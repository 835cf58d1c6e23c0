/*
 * Checks ParseResponses, which turns the JSON text of a response file into a map from lower-cased
 * keys to text values. The tables cover three outcomes: a map, the fixed error "Invalid JSON" for
 * well-formed text of the wrong shape or a number too large, and a parse error with its own
 * wording for malformed text. Both errors are std::invalid_argument, so the tests tell them apart
 * by message.
 */
#include "cli/response_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace agentcli {
namespace {

// Values of different JSON types end as plain text, and null leaves its key out. Keys are
// lower-cased before they are stored, so "Group" and "group" share one entry and the later value,
// "b", stays.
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

// A number's integer part is taken from its own text, digit for digit: a long numeric
// encryption key is sent as written, never as the nearest double.
TEST(ResponseFile, ANumberKeepsItsIntegerPartExactly) {
  // Marks the size limit: 256 integer digits are accepted and 257 refused, so 1e255 passes and
  // 1e256 does not. The table keeps pointers into this string, which therefore has to outlive it.
  const std::string digits256 = "1" + std::string(255, '0');
  struct Case {
    std::string number;
    const char* integer;  // nullptr: refused as "Invalid JSON"
  } cases[] = {
      {"2.9", "2"},
      {"-2.9", "-2"},
      {"1e3", "1000"},
      {"1.5e1", "15"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"123456789012345678901234.99", "123456789012345678901234"},
      {"-98765432109876543210987654321", "-98765432109876543210987654321"},
      {"1.2345678901234567890123e22", "12345678901234567890123"},
      {"12345678901234567890123e-3", "12345678901234567890"},
      {"1e400", nullptr},
      {"-1e400", nullptr},
      {"1e999999999999999999999", nullptr},
      {"-0", "0"},
      {"-0.5", "0"},
      {"-0.0e5", "0"},
      {"1e-3", "0"},
      {"-1e-3", "0"},
      {"5e-999999999999999999999", "0"},
      {"0e999999", "0"},
      {"0.000e999999999999999999999", "0"},
      {"0.00012e5", "12"},
      {"0.00012e999999999999999999999", nullptr},
      {"1E+2", "100"},
      {digits256, digits256.c_str()},
      {digits256 + ".5", digits256.c_str()},
      {"1e255", digits256.c_str()},
      {digits256 + "0", nullptr},
      {"1e256", nullptr},
  };
  for (const Case& c : cases) {
    // The number goes in without quotes, so it is read as a JSON number. For
    // 12345678901234567890123e-3 the exponent moves the point three digits left, and
    // 12345678901234567890 remains.
    const std::string json = R"({"encryption_key": )" + c.number + "}";
    try {
      ResponseMap map = ParseResponses(json);
      if (c.integer) {
        EXPECT_EQ(map, (ResponseMap{{"encryption_key", c.integer}})) << c.number;
      } else {
        ADD_FAILURE() << c.number << " gave " << map["encryption_key"];
      }
    } catch (const std::invalid_argument& e) {
      // An exception is right just for rows without an expected integer. Zero with a huge exponent
      // is still "0", whereas 0.00012 with the same exponent is refused.
      EXPECT_EQ(c.integer, nullptr) << c.number << ": " << e.what();
      if (!c.integer) EXPECT_STREQ(e.what(), "Invalid JSON") << c.number;
    }
  }
}

// Nested values, a top level that is no object, and anything after the closing brace share one
// message. Even "{}x" belongs here, although its tail is not JSON.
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
      // The message must contain "parse", so that a user can tell a syntax error from a file of
      // the wrong shape.
      EXPECT_NE(std::string(e.what()).find("parse"), std::string::npos) << json << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace agentcli
