// Passwords and keys that reach agentcli inside a broken response file, a broken or deep
// answer, or an error answer never appear on standard output or standard error.
#include <gtest/gtest.h>

#include <tuple>

#include "common/url.h"
#include "tests/run_main.h"

namespace agentcli {
namespace {

using test::FakeConsole;
using test::FakeSystem;
using test::installedAgent;
using test::runMain;

// Has to agree with the protocol, address and port in the webserver.json that installedAgent
// writes, because the canned answers are registered under URLs starting with it.
const std::string kBase = "http://127.0.0.1:4000/";
// Its length of eleven characters is built into the column numbers expected below; a secret of
// another length needs new ones.
const std::string kSecret = "S3cretPW-91";

// Looks for the first six characters only, so a secret that was cut short on its way to the output
// is noticed too.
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
    // The highest verbosity used in these tests, so that the diagnostic lines are searched for the
    // secret along with the error.
    test::Run run = runMain({"-r", "C:\\answers.json", "-vvv", "create_account"}, system, console);
    EXPECT_EQ(run.code, 4) << c.name;
    // rfind with position 0 matches at the start only, which makes this a prefix test.
    EXPECT_EQ(run.err.rfind("Error parsing response file 'C:\\answers.json' (", 0), 0u) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.position), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.kind), std::string::npos) << c.name << ": " << run.err;
    expectNoSecret(run, c.name);
    // The broken file ends the command before anything is sent to the agent.
    EXPECT_TRUE(system.requests.empty()) << c.name;
  }
}

TEST(Secrets, BrokenAnswersNeverShowTheirSecrets) {
  // Each text is broken in a different place, before, inside or after the secret. The one with
  // "and more" holds a complete object and must still be refused, unlike the trailing text that
  // decodeWebServer accepts.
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
    // The status picks the path the body takes: with 200 it goes to the decoder, whose error must
    // not quote it, and with 500 it belongs to an error answer. Both end with exit code 2.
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
      // Proves that the diagnostic line for the answer was written; without it, finding no secret
      // in the output would show nothing.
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
  // Typed in the order of the prompts: server, group, account, password, encryption key, and
  // whether to restore the workspace. The port is not asked for here.
  FakeConsole console({"vault.example", "Sales", "alice", kSecret, "encryption1", "n"});
  test::Run run = runMain({"reconnect_account"}, system, console);
  EXPECT_EQ(run.code, 2);
  // The line break and the odd spacing around the colons survive, as does the null, because only
  // the secret values are replaced and the body is not formatted anew.
  EXPECT_EQ(run.err,
            "Error submitting reconnect account (400 Bad Request)\n"
            "{\"error\": \"rejected\",\n \"accountPassword\" : \"********\", \"accountEncryptionKey\":\"********\", "
            "\"retry\": null}\n");
  expectNoSecret(run, "400");
}

// The agent may repeat what it was sent in anything it answers: its task id (the whole body
// of its 201 answer), a reason phrase, a status or error text, a value a command shows. Each
// is shown masked, wherever it is written, while the requests still carry the id as it came.
TEST(Secrets, EveryTextTheAgentSendsBackIsShownMasked) {
  // Serves as the task id in the reconnect cases, so it also ends up, escaped, as a path segment
  // of the task URLs.
  const std::string sent = R"({"serverName":"vault.example","serverPort":443,"groupName":"Sales","accountName":"alice",)"
                           R"("accountPassword":")" + kSecret + R"(","accountEncryptionKey":")" + kSecret +
                           R"(","restoreWorkspace":false})";
  // The same text with just the two secret values replaced; every expected message and shown URL
  // is built from it.
  const std::string masked = R"({"serverName":"vault.example","serverPort":443,"groupName":"Sales","accountName":"alice",)"
                             R"("accountPassword":"********","accountEncryptionKey":"********","restoreWorkspace":false})";
  // A short echo of a secret, used both as a body and as a reason phrase, since the two reach the
  // output by separate ways.
  const std::string repeated = R"({"accountPassword": ")" + kSecret + R"("})";
  const std::string repeatedMasked = R"({"accountPassword": "********"})";
  const std::vector<std::string> reconnect{"vault.example", "Sales", "alice", kSecret, kSecret, "n"};
  const std::string tasks = kBase + "api/v1/tasks/";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> typed;
    std::vector<std::tuple<std::string, std::string, int, std::string, std::string>> answers;  // method, url, status, body, reason
    // Decides what a request without a listed answer meets: false gives a 404 Not Found, true a
    // failure with the text "no answer". The first two cases differ in this alone and so reach
    // both error messages.
    bool unansweredFails;
    // Progress texts are wiped with blanks counted from the masked text: "Sending {"password":
    // "********"}" has 32 characters, hence 32 blanks between the carriage returns. Counting the
    // unmasked text would give away the length of the secret.
    std::string out;  // after the diagnostic lines
    // Compared in full. An empty text also means that exit code 0 is expected, any other text exit
    // code 2.
    std::string err;
  } cases[] = {
      {"the task id in a failed status request", {"reconnect_account"}, reconnect,
       {{"POST", kBase + "api/v1/account/reconnect", 201, sent, "Created"}}, false, "",
       "Error retrieving status of task " + masked + ": Error submitting task status (404 Not Found)\n"},
      {"the task id in a status request without an answer", {"reconnect_account"}, reconnect,
       {{"POST", kBase + "api/v1/account/reconnect", 201, sent, "Created"}}, true, "",
       "Error retrieving status of task " + masked + ": Error requesting task status (GET \"" + tasks +
           escapePathSegment(masked) + "/status\": no answer)\n"},
      {"the task id in a failed result request", {"reconnect_account"}, reconnect,
       {{"POST", kBase + "api/v1/account/reconnect", 201, sent, "Created"},
        {"GET", tasks + escapePathSegment(sent) + "/status", 200, R"({"type":"Completed"})", "OK"},
        {"GET", tasks + escapePathSegment(sent) + "/result", 500, repeated, repeated}},
       false, "\r\r",
       "Error retrieving result of task " + masked + ": Error submitting task result (500 " + repeatedMasked + ")\n" +
           repeatedMasked + "\n"},
      {"a status text and a task's error", {"backup"}, {},
       {{"POST", kBase + "api/v1/backups", 201, "t1", "Created"},
        {"GET", tasks + "t1/status", 200,
         R"({"type":"Active","Value":{"StatusString":"Sending {\"password\": \")" + kSecret + R"(\"}"}})", "OK"},
        {"GET", tasks + "t1/status", 200, R"({"type":"Completed"})", "OK"},
        {"GET", tasks + "t1/result", 200, R"({"Error":{"Message":"Refused {\"key\": \")" + kSecret + R"(\"}"}})", "OK"}},
       false, "\r\rSending {\"password\": \"********\"}\r" + std::string(32, ' ') + "\r",
       "Refused {\"key\": \"********\"}\n"},
      {"a reason phrase without a body", {"backup"}, {}, {{"POST", kBase + "api/v1/backups", 409, "", repeated}},
       false, "", "Error submitting backup (409 " + repeatedMasked + ")\n"},
      {"the values about shows", {"about"}, {},
       {{"GET", kBase + "api/v1/info", 200,
         R"({"Version":"7 {\"key\": \")" + kSecret + R"(\"}","BrandId":"acme","Java":{"Version":"17"}})", "OK"}},
       false, "Version: 7 {\"key\": \"********\"}\nBrand  : acme\nJava   : 17\n", ""},
      {"the values show_account shows", {"show_account"}, {},
       {{"GET", kBase + "api/v1/account", 200,
         R"({"AccountServer":"a","StorageServer":"s","MirrorServer":"m {\"password\": \")" + kSecret +
             R"(\"}","SlaveServers":["x {\"key\": \")" + kSecret + R"(\"}"],"Group":"g {\"password\": \")" + kSecret +
             R"(\"}","Name":"n {\"key\": \")" + kSecret + R"(\"}"})",
         "OK"}},
       false,
       "Account server: a\nStorage server: s\nMirror server : m {\"password\": \"********\"}\n"
       "Slave servers : x {\"key\": \"********\"}\nGroup         : g {\"password\": \"********\"}\n"
       "Name          : n {\"key\": \"********\"}\n",
       ""},
  };
  for (const Case& c : cases) {
    // Runs each case with and without diagnostics, as the same text can be shown by the command
    // itself and again in a diagnostic line.
    for (bool verbose : {false, true}) {
      FakeSystem system = installedAgent();
      system.unansweredFails = c.unansweredFails;
      // A URL may be listed twice, as t1/status is; the expected output needs its answers to come
      // in the listed order, Active before Completed.
      for (const auto& [method, url, status, body, reason] : c.answers) system.answer(method, url, status, body, reason);
      FakeConsole console(c.typed);
      std::vector<std::string> args = c.args;
      if (verbose) args.push_back("-vvv");
      test::Run run = runMain(args, system, console);
      const std::string name = std::string(c.name) + (verbose ? " -vvv" : "");
      EXPECT_EQ(run.code, c.err.empty() ? 0 : 2) << name;
      EXPECT_EQ(run.err, c.err) << name;
      std::string out = run.out;
      // Cuts each diagnostic line from its marker through its newline, so verbose and plain runs
      // can be compared with the same expected text. What stands before the marker on that line is
      // kept. Such a line has to end in a newline, since the length to cut is counted from it.
      for (std::size_t line; (line = out.find("[3] ")) != std::string::npos;) out.erase(line, out.find('\n', line) + 1 - line);
      // The prompts go to the same stream as the command's output, so they come first in the
      // expected text.
      EXPECT_EQ(out, console.output + c.out) << name;
      // The marker must appear in verbose runs and be absent from the others, which also shows
      // that the cutting above had something to cut.
      EXPECT_EQ(run.out.find("[3] ") != std::string::npos, verbose) << name;
      expectNoSecret(run, name);
      // The requests themselves carry the id as it came.
      if (std::get<1>(c.answers.front()) == kBase + "api/v1/account/reconnect") {
        // Stops the test here if the status request was not made, because the next lines index it:
        // request 0 is the POST and request 1 asks for the status.
        ASSERT_GE(system.requests.size(), 2u) << name;
        EXPECT_EQ(system.requests[1].url, tasks + escapePathSegment(sent) + "/status") << name;
        // The masked copy of the URL is kept beside the real one for messages. The id is masked
        // first and escaped afterwards; once escaped, its quotes would no longer look like JSON.
        EXPECT_EQ(system.requests[1].shownUrl, tasks + escapePathSegment(masked) + "/status") << name;
      }
    }
  }
}

// Nesting this deep must end as an ordinary error with exit code 2, not in a crash, on the
// decoding path (200) as well as the error path (500).
TEST(Secrets, ADeeplyNestedAnswerIsABadAnswer) {
  const int depth = 100000;
  // The brackets balance, so the text is well formed and depth is the only thing wrong with it.
  // The secret sits at the innermost level.
  const std::string deep = std::string(depth, '[') + "{\"password\": \"" + kSecret + "\"}" + std::string(depth, ']');
  // In the first body the deep value belongs to a key the decoder does not use, next to a usable
  // Version; the answer is refused all the same. The second is deep from its first character.
  const std::string bodies[] = {"{\"Version\": \"7\", \"x\": " + deep + "}", deep};
  for (const std::string& body : bodies) {
    for (int status : {200, 500}) {
      FakeSystem system = installedAgent();
      system.answer("GET", kBase + "api/v1/info", status, body, "Whatever");
      FakeConsole console;
      test::Run run = runMain({"about", "-vvv"}, system, console);
      // The bodies are over 200,000 characters long, so just their beginning goes into the failure
      // messages.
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
