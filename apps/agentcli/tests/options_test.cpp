/*
 * Apart from the program name check, these tests run commands in-process through runMain, with
 * FakeSystem supplying files and HTTP answers and FakeConsole the typed lines, then check exit
 * code, output streams and recorded requests. Backup, import and the account commands that change
 * something share one path: a POST answered 201 with a task id, a GET of that task's status, then
 * a GET of its result. Answers are registered by method and full URL, and this has to happen
 * before runMain. The table loops build new fakes for each case, so requests recorded by one case
 * cannot satisfy another.
 */
#include <gtest/gtest.h>

#include "cli/app.h"
#include "tests/run_main.h"

namespace agentcli {
namespace {

using test::FakeConsole;
using test::FakeSystem;
using test::installedAgent;
using test::runMain;

// Address the commands use here when no --url is given. It ends in a slash, so paths are appended
// without a leading one: kBase + "api/v1/remote".
const std::string kBase = "http://127.0.0.1:4000/";

// Asking for help is a success with exit code 0, wherever the flag stands, while an unusable
// command line gives 1. An empty argument list and a lone -v are both errors because no command is
// named.
TEST(Options, HelpAndParseErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    // Drives both stream checks: true expects the usage text on stdout and nothing on stderr,
    // false expects no usage text on stdout and some message on stderr.
    bool helpOnOut;
  } cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"/?"}, 0, true},
      {{"backup", "--help"}, 0, true},
      {{}, 1, false},
      {{"-v"}, 1, false},
      {{"nosuchcommand"}, 1, false},
      {{"--bogus", "about"}, 1, false},
      {{"about", "--bogus"}, 1, false},
      {{"--url"}, 1, false},
  };
  for (const auto& c : cases) {
    FakeSystem system = installedAgent();
    FakeConsole console;
    test::Run run = runMain(c.args, system, console);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(run.code, c.code) << joined;
    EXPECT_EQ(run.out.find("Usage:") != std::string::npos, c.helpOnOut) << joined << run.out;
    EXPECT_EQ(run.err.empty(), c.helpOnOut) << joined << run.err;
    // Neither help nor a parse error may get as far as contacting the service.
    EXPECT_TRUE(system.requests.empty()) << joined;
  }
}

TEST(Options, HelpListsOptionsAndVisibleCommandsWithShortDescriptions) {
  FakeSystem system = installedAgent();
  FakeConsole console;
  std::string help = runMain({"--help"}, system, console).out;
  for (const char* text : {"--url URL", "base url of running service", "--installdir dir",
                           "vaultmate client installation directory", "--response file", "response file", "--quiet",
                           "do not prompt for answers", "--verbose", "increase verbosity", "About client",
                           "Check for updates", "Create account", "Queue vistar scan", "Reconnect to account",
                           "Configure remote tunnel", "Show account", "Show remote tunnel", "check_update",
                           "create_account", "vistar_scan", "reconnect_account", "remote_tunnel", "show_account",
                           "show_remote_tunnel"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
  // The import command can be run, as ImportTimestampsAndRoot does, but is kept out of the general
  // list. The search covers the entire help text, so using the word in another command's
  // description would fail here too.
  EXPECT_EQ(help.find("import"), std::string::npos);
  // The long description belongs to the command's own help; the general list carries the short
  // "About client" instead.
  EXPECT_EQ(help.find("Display client information"), std::string::npos);
  std::string own = runMain({"about", "--help"}, system, console).out;
  EXPECT_NE(own.find("Display client information"), std::string::npos);
}

TEST(Options, WindowsAndUnixFormsOfTheSameOptions) {
  const std::vector<std::vector<std::string>> forms{
      {"--url", "http://127.0.0.1:5000/", "about"},
      {"--url=http://127.0.0.1:5000/", "about"},
      {"-u", "http://127.0.0.1:5000/", "about"},
      {"/url:http://127.0.0.1:5000/", "about"},
      {"/u", "http://127.0.0.1:5000/", "about"},
      {"about", "--url", "http://127.0.0.1:5000"},
      {"about", "/url:http://127.0.0.1:5000"},
  };
  for (const auto& args : forms) {
    FakeSystem system = installedAgent();
    // Port 5000 differs from the 4000 in kBase, so a run that ignored the option would ask another
    // address. The last two forms leave off the trailing slash and must still request exactly this
    // URL.
    system.answer("GET", "http://127.0.0.1:5000/api/v1/info", 200,
                  R"({"Version":"7.1","BrandId":"acme","Java":{"Version":"17.0.2"}})");
    FakeConsole console;
    test::Run run = runMain(args, system, console);
    EXPECT_EQ(run.code, 0) << args[0] << run.err;
    EXPECT_EQ(run.out, "Version: 7.1\nBrand  : acme\nJava   : 17.0.2\n") << args[0];
  }
}

// Flags before and after the command add up to one count, and -vvv counts as three. The posting
// message needs level 3: two flags do not show it, while /v, /v and --verbose together do. In the
// last case -vvv alone reaches the level, so what that case adds is that words after -- do not
// make the run fail.
TEST(Options, VerbosityCountsRepeatedFlags) {
  struct Case {
    std::vector<std::string> args;
    bool logged;
  } cases[] = {
      {{"backup", "-v", "-v"}, false},
      {{"-v", "-v", "-v", "backup"}, true},
      {{"-vvv", "backup"}, true},
      {{"/v", "backup", "/v", "--verbose"}, true},
      {{"-q", "backup", "/q", "--quiet"}, false},
      {{"backup", "-vvv", "--", "ignored", "-v"}, true},
  };
  for (const auto& c : cases) {
    FakeSystem system = installedAgent();
    system.answer("POST", kBase + "api/v1/backups", 201, "t1");
    system.answer("GET", kBase + "api/v1/tasks/t1/status", 200, R"({"type":"Completed"})");
    system.answer("GET", kBase + "api/v1/tasks/t1/result", 200, R"({"Error":null})");
    FakeConsole console;
    test::Run run = runMain(c.args, system, console);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.find("[3] Posting " + kBase + "api/v1/backups\n") != std::string::npos, c.logged) << run.out;
  }
}

// A response file that cannot be used stops the run with exit code 4 before a request is sent. The
// second and third cases are well-formed JSON, but an object or array as a field's value is
// refused with the same text as broken syntax.
TEST(ResponseFileOption, OpenAndParseFailuresEndWithExitCode4) {
  struct Case {
    std::string content;
    bool exists;
    // Empty means the full message is not compared; the case then relies on the check that stderr
    // starts with "Error ".
    std::string err;
  } cases[] = {
      {"", false, "Error opening response file 'C:\\answers.json' (open C:\\answers.json: not found)\n"},
      {R"({"group": {"a": 1}})", true, "Error parsing response file 'C:\\answers.json' (Invalid JSON)\n"},
      {R"({"group": [1]})", true, "Error parsing response file 'C:\\answers.json' (Invalid JSON)\n"},
      {R"({"group": )", true, ""},
  };
  for (const auto& c : cases) {
    FakeSystem system = installedAgent();
    // A file that is absent from the map fails on opening, which is a different case from a file
    // that exists with bad content.
    if (c.exists) system.files["C:\\answers.json"] = c.content;
    FakeConsole console;
    test::Run run = runMain({"-r", "C:\\answers.json", "create_account"}, system, console);
    EXPECT_EQ(run.code, 4) << c.content;
    if (!c.err.empty()) EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.err.rfind("Error ", 0), 0u);
    EXPECT_TRUE(system.requests.empty());
  }
}

TEST(Commands, CreateAccountGeneratesOnlyTheSwitchedOnSecretsAndNeverShowsThem) {
  FakeSystem system = installedAgent();
  // These values select the characters of the generated password: 0 gives '!', 2 gives '#' and 3
  // gives '$', that is, the value added to the code of '!'. The pattern repeats over the 24
  // characters built below.
  system.random = {0, 2, 3};
  // GROUP and ACCOUNT_NAME show that keys match in any case. The password has a switch but no
  // value, so it is generated; for the encryption key the file supplies a value, and the request
  // is expected to carry that one. The console has no scripted answers, so nothing may be asked.
  system.files["C:\\answers.json"] =
      R"({"velmora_address":"vault.example:8443","GROUP":"Sales","create_key":"ck","ACCOUNT_NAME":"alice",)"
      R"("gen_account_password":true,"gen_encryption_key":"yes","encryption_key":"enc-key-1"})";
  system.answer("POST", kBase + "api/v1/account/create", 201, "c1");
  system.answer("GET", kBase + "api/v1/tasks/c1/status", 200, R"({"type":"Completed"})");
  system.answer("GET", kBase + "api/v1/tasks/c1/result", 200, R"({"Error":null})");
  FakeConsole console;
  test::Run run = runMain({"create_account", "-r", "C:\\answers.json", "-vvv"}, system, console);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "Account created\n");
  // POST, status and result. ASSERT is needed because the next check indexes the list, which would
  // be out of range if nothing had been sent.
  ASSERT_EQ(system.requests.size(), 3u);
  std::string generated;
  for (int i = 0; i < 24; ++i) generated += "!#$"[i % 3];
  // The address is split at the port: "vault.example:8443" becomes a name and a JSON number, not a
  // string.
  EXPECT_EQ(system.requests[0].body,
            R"({"serverName":"vault.example","serverPort":8443,"groupName":"Sales","groupCreateKey":"ck",)"
            R"("accountName":"alice","accountPassword":")" + generated + R"(","accountEncryptionKey":"enc-key-1"})");
  // The run uses -vvv because level 3 also logs the posting of requests, which is where a secret
  // from the body could slip into the output. Stderr needs no search, as it was compared in full
  // above.
  EXPECT_EQ(run.out.find(generated), std::string::npos);
  EXPECT_EQ(run.out.find("enc-key-1"), std::string::npos);
}

TEST(Commands, ReconnectAccountPromptsWithTheHostNameAsDefault) {
  FakeSystem system = installedAgent();
  system.answer("POST", kBase + "api/v1/account/reconnect", 201, "r1");
  system.answer("GET", kBase + "api/v1/tasks/r1/status", 200, R"({"type":"Completed"})");
  system.answer("GET", kBase + "api/v1/tasks/r1/result", 200, R"({"Error":null})");
  // One line per question, in prompt order; the empty third line accepts the offered host name.
  // The password appears once because this command does not ask for a confirmation, so adding one
  // would shift the later answers.
  FakeConsole console({"[fe80::1]:8443", "Sales", "", "pass1", "encryption1", "y"});
  test::Run run = runMain({"reconnect_account"}, system, console);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Velmora Address: Backup Group: Backup Account name [workstation]: Backup Account password: "
            "Encryption Key: Restore workspace [y/N]: \r\r");
  // Colons inside the brackets belong to the IPv6 address, so only the one after the closing
  // bracket starts the port, and the brackets stay in serverName.
  EXPECT_EQ(system.requests[0].body,
            R"({"serverName":"[fe80::1]","serverPort":8443,"groupName":"Sales","accountName":"workstation",)"
            R"("accountPassword":"pass1","accountEncryptionKey":"encryption1","restoreWorkspace":true})");
  EXPECT_EQ(run.err, "Account reconnected\n");
}

// The timestamp is sent in UTC, so 03:04:05+02:00 becomes 01:04:05Z, and the query is escaped: ':'
// as %3A, '\' as %5C, a space as '+'. Both the word now and an empty answer to the timestamp
// question take the fake system's clock. A timestamp argument that cannot be parsed ends the run
// with code 2 instead of asking again.
TEST(Commands, ImportTimestampsAndRoot) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> answers;
    std::string url;  // empty: no request
    int code;
    std::string err;
  } cases[] = {
      {{"import", "now", "C:\\Data"}, {}, "api/v1/backups/import?backupDate=2023-11-14T22%3A13%3A20Z&root=C%3A%5CData", 0,
       "Import complete\n"},
      {{"import", "2021-03-04T03:04:05+02:00"}, {"D:\\Root Dir"},
       "api/v1/backups/import?backupDate=2021-03-04T01%3A04%3A05Z&root=D%3A%5CRoot+Dir", 0, "Import complete\n"},
      {{"import"}, {"", "C:\\x"}, "api/v1/backups/import?backupDate=2023-11-14T22%3A13%3A20Z&root=C%3A%5Cx", 0,
       "Import complete\n"},
      {{"import", "yesterday"}, {}, "", 2, ""},
  };
  for (const auto& c : cases) {
    FakeSystem system = installedAgent();
    if (!c.url.empty()) {
      system.answer("POST", kBase + c.url, 201, "i1");
      system.answer("GET", kBase + "api/v1/tasks/i1/status", 200, R"({"type":"Completed"})");
      system.answer("GET", kBase + "api/v1/tasks/i1/result", 200, R"({"Error":null})");
    }
    FakeConsole console(c.answers);
    test::Run run = runMain(c.args, system, console);
    EXPECT_EQ(run.code, c.code) << c.args.size() << run.err;
    if (c.url.empty()) {
      EXPECT_TRUE(system.requests.empty());
      // Only the start is compared, leaving the parser free in how it words the detail.
      EXPECT_EQ(run.err.rfind("Invalid backup timestamp: cannot parse", 0), 0u) << run.err;
    } else {
      ASSERT_FALSE(system.requests.empty());
      EXPECT_EQ(system.requests[0].url, kBase + c.url);
      EXPECT_EQ(run.err, c.err);
    }
  }
}

// The current settings are fetched first and become the defaults: an enabled tunnel is asked as
// [Y/n], and CUSTOM is offered as "password". OTHER matches neither choice, so no default is
// shown. Answering n skips the remaining questions and sends the access type back unchanged. The
// typed choice may be in any case, as "Platform" shows.
TEST(Commands, RemoteTunnelChoices) {
  struct Case {
    const char* current;
    std::vector<std::string> answers;
    const char* body;
    const char* out;
  } cases[] = {
      {R"({"remoteManagementEnabled":true,"accessType":"VELMORA"})", {"n"},
       R"({"remoteManagementEnabled":false,"accessType":"VELMORA"})",
       "Enable remote tunnel [Y/n]: Remote tunnel disabled\n"},
      {R"({"remoteManagementEnabled":false,"accessType":"CUSTOM"})", {"y", "", "longpassword", "longpassword"},
       R"({"remoteManagementEnabled":true,"accessType":"CUSTOM","password":"longpassword"})",
       "Enable remote tunnel [y/N]: Access type (platform, password) [password]: Password: Confirm Password: "
       "Remote tunnel enabled with password authentication\n"},
      {R"({"remoteManagementEnabled":true,"accessType":"OTHER"})", {"", "Platform"},
       R"({"remoteManagementEnabled":true,"accessType":"VELMORA"})",
       "Enable remote tunnel [Y/n]: Access type (platform, password): Remote tunnel enabled with platform authentication\n"},
  };
  for (const auto& c : cases) {
    FakeSystem system = installedAgent();
    system.answer("GET", kBase + "api/v1/remote", 200, c.current);
    system.answer("PUT", kBase + "api/v1/remote", 200, "");
    FakeConsole console(c.answers);
    test::Run run = runMain({"remote_tunnel"}, system, console);
    EXPECT_EQ(run.code, 0) << run.err;
    // Exactly one GET and one PUT; the body to check is therefore at index 1.
    ASSERT_EQ(system.requests.size(), 2u);
    EXPECT_EQ(system.requests[1].method, "PUT");
    EXPECT_EQ(system.requests[1].body, c.body);
    EXPECT_EQ(run.out, c.out);
  }
}

// Only the last path component counts, compared without regard to case. A directory named
// agentcli.exe does not match, nor does a longer file name that merely starts the same way.
TEST(EntryPoint, ProgramNameCheck) {
  EXPECT_TRUE(invokedAsAgentcli("C:\\Program Files\\Agent\\agentcli.exe"));
  EXPECT_TRUE(invokedAsAgentcli("C:\\Agent\\AGENTCLI.EXE"));
  EXPECT_FALSE(invokedAsAgentcli("C:\\Agent\\agentcli2.exe"));
  EXPECT_FALSE(invokedAsAgentcli("C:\\agentcli.exe\\other.exe"));
}

}  // namespace
}  // namespace agentcli
