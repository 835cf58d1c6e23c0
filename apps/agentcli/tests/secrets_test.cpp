// Passwords and keys that reach agentcli inside a broken response file, a broken or deep
// answer, or an error answer never appear on standard output or standard error.
#include <gtest/gtest.h>

#include "tests/run_main.h"

namespace agentcli {
namespace {

using test::FakeConsole;
using test::FakeSystem;
using test::installedAgent;
using test::runMain;

const std::string kBase = "http://127.0.0.1:4000/";
const std::string kSecret = "S3cretPW-91";

void expectNoSecret(const test::Run& run, const std::string& name) {
  EXPECT_EQ(run.out.find("S3cret"), std::string::npos) << name << "\n" << run.out;
  EXPECT_EQ(run.err.find("S3cret"), std::string::npos) << name << "\n" << run.err;
}

TEST(Secrets, MalformedResponseFilesShowThePositionAndTheKindOfErrorOnly) {
  struct Case {
    const char* name;
    std::string content;
    const char* position;
    const char* kind;
  } cases[] = {
      {"line break in a string", "{\"account_password\": \"" + kSecret + "\n\"}", "line 2, column 0",
       "control character U+000A (LF) must be escaped"},
      {"unterminated string", "{\"account_password\": \"" + kSecret, "line 1, column 34", "missing closing quote"},
      {"bare word", "{\"account_password\": " + kSecret + "}", "line 1, column 22", "invalid literal"},
      {"bad escape", "{\"encryption_key\": \"" + kSecret + "\\q\"}", "line 1, column 33", "forbidden character after backslash"},
      {"invalid UTF-8", "{\"encryption_key\": \"" + kSecret + "\xff\"}", "line 1, column 32", "ill-formed UTF-8 byte"},
      {"bad unicode escape", "{\"create_key\": \"" + kSecret + "\\u12G4\"}", "line 1, column 32",
       "'\\u' must be followed by 4 hex digits"},
  };
  for (const Case& c : cases) {
    FakeSystem system = installedAgent();
    system.files["C:\\answers.json"] = c.content;
    FakeConsole console;
    test::Run run = runMain({"-r", "C:\\answers.json", "-vvv", "create_account"}, system, console);
    EXPECT_EQ(run.code, 4) << c.name;
    EXPECT_EQ(run.err.rfind("Error parsing response file 'C:\\answers.json' (", 0), 0u) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.position), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.kind), std::string::npos) << c.name << ": " << run.err;
    expectNoSecret(run, c.name);
    EXPECT_TRUE(system.requests.empty()) << c.name;
  }
}

TEST(Secrets, BrokenAnswersNeverShowTheirSecrets) {
  const std::string broken[] = {
      "{\"password\": \"" + kSecret + "\n\"}",
      "{\"password\": \"" + kSecret,
      "{\"password\": " + kSecret + "}",
      "{\"accessType\": \"CUSTOM\", \"password\": \"" + kSecret + "\", ",
      "{\"accessType\": \"CUSTOM\", \"password\": \"" + kSecret + "\"} and more",
      "{\"Password\" : [ \"" + kSecret + "\", {\"x\": \"]\"} ] }",
      "{\"password\": \"" + kSecret + "\\q\"}",
      "[{\"nested\": {\"remote_tunnel_password\": \"" + kSecret + "\"}}",
  };
  for (const std::string& body : broken) {
    for (int status : {200, 500}) {
      FakeSystem system = installedAgent();
      system.answer("GET", kBase + "api/v1/remote", status, body, status == 200 ? "OK" : "Internal Server Error");
      FakeConsole console;
      test::Run run = runMain({"show_remote_tunnel", "-vvv"}, system, console);
      const std::string name = std::to_string(status) + " " + body;
      EXPECT_EQ(run.code, 2) << name << ": " << run.err;
      const char* start = status == 200 ? "Error unmarshalling remote tunnel info ("
                                        : "Error submitting remote tunnel info (500 Internal Server Error)\n";
      EXPECT_EQ(run.err.rfind(start, 0), 0u) << name << ": " << run.err;
      EXPECT_NE(run.out.find("[3] Received "), std::string::npos) << name;
      expectNoSecret(run, name);
    }
  }
}

TEST(Secrets, AnErrorAnswerIsShownWithItsSecretValuesMaskedAndTheRestAsItCame) {
  FakeSystem system = installedAgent();
  system.answer("POST", kBase + "api/v1/account/reconnect", 400,
                "{\"error\": \"rejected\",\n \"accountPassword\" : \"" + kSecret + "\", \"accountEncryptionKey\":\"" +
                    kSecret + "\", \"retry\": null}",
                "Bad Request");
  FakeConsole console({"vault.example", "Sales", "alice", kSecret, "encryption1", "n"});
  test::Run run = runMain({"reconnect_account"}, system, console);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err,
            "Error submitting reconnect account (400 Bad Request)\n"
            "{\"error\": \"rejected\",\n \"accountPassword\" : \"********\", \"accountEncryptionKey\":\"********\", "
            "\"retry\": null}\n");
  expectNoSecret(run, "400");
}

TEST(Secrets, ADeeplyNestedAnswerIsABadAnswer) {
  const int depth = 100000;
  const std::string deep = std::string(depth, '[') + "{\"password\": \"" + kSecret + "\"}" + std::string(depth, ']');
  const std::string bodies[] = {"{\"Version\": \"7\", \"x\": " + deep + "}", deep};
  for (const std::string& body : bodies) {
    for (int status : {200, 500}) {
      FakeSystem system = installedAgent();
      system.answer("GET", kBase + "api/v1/info", status, body, "Whatever");
      FakeConsole console;
      test::Run run = runMain({"about", "-vvv"}, system, console);
      const std::string name = std::to_string(status) + " " + body.substr(0, 20);
      EXPECT_EQ(run.code, 2) << name;
      const char* start = status == 200 ? "Error unmarshalling client info (" : "Error submitting client info (500 ";
      EXPECT_EQ(run.err.rfind(start, 0), 0u) << name << ": " << run.err.substr(0, 200);
      expectNoSecret(run, name);
    }
  }
}

}  // namespace
}  // namespace agentcli
