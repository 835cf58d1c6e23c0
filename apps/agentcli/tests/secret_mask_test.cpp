/*
 * Checks redactSecrets, which replaces the values of secret keys in a text with asterisks before
 * it is shown. The text need not be valid JSON: cut-off, nested, quoted and plain texts are all
 * covered. The tests compare whole results where they can, so a change to anything beside a secret
 * value fails as well.
 */
#include "common/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace agentcli {
namespace {

// Keys match in any case and at any depth, and a text without such keys comes back unchanged.
TEST(SecretMask, SecretsAreMaskedForDiagnostics) {
  EXPECT_EQ(redactSecrets(R"({"remoteManagementEnabled":true,"accessType":"CUSTOM","Password":"hunter22"})"),
            R"({"remoteManagementEnabled":true,"accessType":"CUSTOM","Password":"********"})");
  EXPECT_EQ(redactSecrets(R"({"a":{"accountEncryptionKey":"k","list":[{"password":"p"}]}})"),
            R"({"a":{"accountEncryptionKey":"********","list":[{"password":"********"}]}})");
  EXPECT_EQ(redactSecrets("task-1"), "task-1");
  EXPECT_EQ(redactSecrets(""), "");
}

TEST(SecretMask, OnlySecretValuesChangeWhateverShapeTheTextHas) {
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"layout kept", "{ \"Password\" :\n \"x\" , \"a\" : [1, \"password\"] }",
       "{ \"Password\" :\n \"********\" , \"a\" : [1, \"password\"] }"},
      {"a key ending in key", R"({"createKey": 17, "keyboard": "k"})", R"({"createKey": "********", "keyboard": "k"})"},
      {"null stays", R"({"password": null, "key": nullx})", R"({"password": null, "key": "********"})"},
      {"object and array values", R"({"key": {"a": "}", "b": [1]}, "password": [["x"]], "n": 1})",
       R"({"key": "********", "password": "********", "n": 1})"},
      {"escaped quote in a secret", R"({"password": "a\"b", "n": 1})", R"({"password": "********", "n": 1})"},
      {"escaped key", R"({"pass\u0077ord": "x", "my\/key": "y"})", R"({"pass\u0077ord": "********", "my\/key": "********"})"},
      {"cut-off string", R"({"password": "abc)", R"({"password": "********")"},
      {"cut-off object", R"({"key": {"a": "b")", R"({"key": "********")"},
      {"a secret as the last thing", R"({"password":)", R"({"password":)"},
      {"a string value is no key", R"({"a": "password", "b": "x"})", R"({"a": "password", "b": "x"})"},
      {"not JSON", "password: hunter2", "password: hunter2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactSecrets(c.body), c.shown) << c.name;
  }
}

// An answer that quotes JSON inside a string (a message repeating the request it refused)
// has that JSON masked too, at every depth of quoting; a string with nothing to mask stays
// byte for byte as it came.
TEST(SecretMask, JsonQuotedInsideAStringIsMaskedAsWell) {
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"a message quoting the request",
       R"({"message": "refused {\"accountPassword\":\"pw\",\"n\":1}"})",
       R"({"message": "refused {\"accountPassword\":\"********\",\"n\":1}"})"},
      {"quoted twice", R"({"m": "a {\"b\": \"c {\\\"key\\\": \\\"pw\\\"}\"}"})",
       R"({"m": "a {\"b\": \"c {\\\"key\\\": \\\"********\\\"}\"}"})"},
      {"a bare quoted text", R"(x "{\"password\": 12}" y)", R"(x "{\"password\": \"********\"}" y)"},
      {"other escapes written anew", R"({"m": "\u00e9\/\t{\"key\": \"pw\"}\u0001"})",
       "{\"m\": \"\xC3\xA9/\\t{\\\"key\\\": \\\"********\\\"}\\u0001\"}"},
      {"a cut-off string", R"({"m": "x {\"password\": \"pw)", R"({"m": "x {\"password\": \"********\")"},
      {"nothing to mask stays as it came", R"({"m": "say \"hi\" \u00e9\/", "password2": "x"})",
       R"({"m": "say \"hi\" \u00e9\/", "password2": "********"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactSecrets(c.body), c.shown) << c.name;
  }
  // Quoted twelve times over, the backslashes before the innermost quotes number 4095.
  std::string nested = R"({"key": "pw"})";
  for (int level = 0; level < 12; ++level) {
    std::string quoted = "\"";
    // Each quote and backslash gains a backslash, so n of them before a quote become 2n+1: 0, 1,
    // 3, 7 and so on up to 4095 after twelve rounds.
    for (char c : nested) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    nested = quoted + "\"";
  }
  const std::string shown = redactSecrets(nested);
  EXPECT_EQ(shown.find("pw"), std::string::npos);
  EXPECT_NE(shown.find("********"), std::string::npos);
}

// A million open brackets would exhaust the stack if each one cost a recursive call.
TEST(SecretMask, DeepTextIsCountedNotWalked) {
  const std::string deep(1000000, '[');
  // The brackets are never closed, so the secret value reaches to the end of the text and the
  // final brace disappears into the mask.
  EXPECT_EQ(redactSecrets("{\"key\": " + deep + "\"x\"}"), "{\"key\": \"********\"");
  // Here the brackets stand before the object; the key after them must still be found, and its
  // closing brace stays.
  EXPECT_EQ(redactSecrets(deep + "{\"password\": \"x\"}"), deep + "{\"password\": \"********\"}");
}

}  // namespace
}  // namespace agentcli
