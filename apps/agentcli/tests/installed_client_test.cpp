/*
 * Checks how the client finds its configuration, talks to the local service and turns failures
 * into messages and exit codes. Two tests call the library directly; the others run the whole
 * program through runMain, with a FakeSystem holding the scripted files and answers and a
 * FakeConsole for input. The tables give one scenario per row, and each row gets fresh fakes so
 * that queued answers and recorded requests can't leak into the next. Failure messages carry the
 * row's name or input.
 */
#include "common/installed_client.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/run_main.h"

namespace agentcli {
namespace {

using test::FakeConsole;
using test::FakeSystem;
using test::installedAgent;
using test::runMain;

// FakeSystem looks answers up by the exact URL, so paths are appended without a leading slash; a
// doubled slash would miss the scripted answer and give 404.
const std::string kBase = "http://127.0.0.1:4000/";

TEST(InstalledClient, FindsConfigurationLogFolderAndBaseAddress) {
  // Property values are escaped: the literal C:\\\\Config is C:\\Config in the file and must come
  // out as C:\Config. In the first row agentsvc.properties is missing but its folder exists,
  // thanks to webserver.json, so the read fails with code 2 and is tolerated. The last row has to
  // force that 2 through fileErrors, because the fake gives 3 for a bare name. It also shows that
  // with neither log.dir nor default.log.dir the log folder is empty.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::map<std::string, std::uint32_t> errors;
    std::string configDir, logDir, baseUrl;
  } cases[] = {
      {"config folder from setup.properties, no agentsvc.properties",
       {{"C:\\Agent\\setup.properties", "config.dir=C:\\\\Config\ndefault.log.dir=D:\\\\Logs"},
        {"C:\\Config\\webserver.json", R"({"address":"agent.example","port":8443,"protocol":"https"})"}},
       {}, "C:\\Config", "D:\\Logs", "https://agent.example:8443/"},
      {"log.dir of agentsvc.properties wins",
       {{"C:\\Agent\\setup.properties", "default.log.dir=D:\\\\Logs"},
        {"C:\\Agent\\agentsvc.properties", "log.dir=E:\\\\Own"},
        {"C:\\Agent\\webserver.json", R"({"address":"::1","port":9000,"protocol":"http"})"}},
       {}, "C:\\Agent", "E:\\Own", "http://[::1]:9000/"},
      {"agentsvc.properties without log.dir",
       {{"C:\\Agent\\setup.properties", "default.log.dir=D:\\\\Logs"},
        {"C:\\Agent\\agentsvc.properties", "other=1"},
        {"C:\\Agent\\webserver.json", R"({"address":"h","port":1,"protocol":"http"})"}},
       {}, "C:\\Agent", "D:\\Logs", "http://h:1/"},
      {"empty config.dir makes the names relative",
       {{"C:\\Agent\\setup.properties", "config.dir="}, {"webserver.json", R"({"address":"h","port":2,"protocol":"http"})"}},
       {{"agentsvc.properties", 2}}, "", "", "http://h:2/"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.files = c.files;
    system.fileErrors = c.errors;
    std::ostringstream out;
    InstalledClient client = InstalledClient::create(system, out, "", "");
    // The expected folder is the one holding FakeSystem's programPath, C:\Agent\agentcli.exe.
    EXPECT_EQ(client.InstallDir(), "C:\\Agent") << c.name;
    EXPECT_EQ(client.ConfigDir(), c.configDir) << c.name;
    EXPECT_EQ(client.LogDir(), c.logDir) << c.name;
    EXPECT_EQ(client.BaseUrl(), c.baseUrl) << c.name;
  }
}

TEST(InstalledClient, ConfigurationFailuresEndWithExitCode1) {
  // The rows for agentsvc.properties mark the limit of what is tolerated: code 3 (no folder) and
  // code 5 (access denied) end the program, unlike code 2. The missing folder is reported through
  // agentsvc.properties, which shows that it is read before webserver.json. There is no falling
  // back to the installation folder once config.dir names another one, and giving --url doesn't
  // remove the need for setup.properties. The file C:\Agent\x is there just to make the folder
  // exist.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::map<std::string, std::uint32_t> errors;
    // Null where the rest of the message isn't pinned down; then just the fixed beginning is
    // compared.
    const char* err;
  } cases[] = {
      {"no setup.properties", {"about"}, {{"C:\\Agent\\webserver.json", "{}"}}, {},
       "Error loading client configuration (open C:\\Agent\\setup.properties: not found)\n"},
      {"no setup.properties although url is given", {"--url", "http://127.0.0.1:4000/", "about"},
       {{"C:\\Agent\\x", ""}}, {},
       "Error loading client configuration (open C:\\Agent\\setup.properties: not found)\n"},
      {"webserver.json only in the installation folder",
       {"about"},
       {{"C:\\Agent\\setup.properties", "config.dir=C:\\\\Config"}, {"C:\\Agent\\webserver.json", "{}"},
        {"C:\\Config\\agentsvc.properties", ""}},
       {}, "Error loading client configuration (open C:\\Config\\webserver.json: not found)\n"},
      {"configuration folder missing", {"about"},
       {{"C:\\Agent\\setup.properties", "config.dir=C:\\\\Missing"}}, {},
       "Error loading client configuration (open C:\\Missing\\agentsvc.properties: not found)\n"},
      {"agentsvc.properties unreadable", {"about"},
       {{"C:\\Agent\\setup.properties", ""}, {"C:\\Agent\\webserver.json", "{}"}},
       {{"C:\\Agent\\agentsvc.properties", 5}},
       "Error loading client configuration (open C:\\Agent\\agentsvc.properties: error)\n"},
      {"port out of range", {"about"},
       {{"C:\\Agent\\setup.properties", ""}, {"C:\\Agent\\webserver.json", R"({"address":"h","port":70000})"}}, {},
       nullptr},
      {"a protocol that is more than a scheme", {"about"},
       {{"C:\\Agent\\setup.properties", ""},
        {"C:\\Agent\\webserver.json", R"({"address":"127.0.0.1","port":4000,"protocol":"http://127.0.0.1:39431/x?"})"}},
       {}, "Error loading client configuration (webserver.json: protocol must be http or https)\n"},
      {"no protocol", {"about"},
       {{"C:\\Agent\\setup.properties", ""}, {"C:\\Agent\\webserver.json", R"({"address":"127.0.0.1","port":4000})"}},
       {}, "Error loading client configuration (webserver.json: protocol must be http or https)\n"},
      {"an address that is more than a host", {"about"},
       {{"C:\\Agent\\setup.properties", ""},
        {"C:\\Agent\\webserver.json", R"({"address":"127.0.0.1:39431/x?","port":4000,"protocol":"http"})"}},
       {},
       "Error loading client configuration (webserver.json: address must be a host name or an address, without "
       "blanks, \"/\", \"\\\", \"?\", \"#\" or \"@\")\n"},
      {"webserver.json not JSON", {"about"},
       {{"C:\\Agent\\setup.properties", ""}, {"C:\\Agent\\webserver.json", "address=h"}}, {}, nullptr},
      {"installation folder missing", {"-d", "C:\\Nowhere", "about"},
       {{"C:\\Agent\\setup.properties", ""}}, {}, "Error loading client configuration (C:\\Nowhere: not found)\n"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.files = c.files;
    system.fileErrors = c.errors;
    // With this answer ready, a client that wrongly went on after a bad configuration would get a
    // normal reply, so the exit code and the empty request list both expose it.
    system.answer("GET", kBase + "api/v1/info", 200, "{}");
    FakeConsole console;
    test::Run run = runMain(c.args, system, console);
    EXPECT_EQ(run.code, 1) << c.name;
    if (c.err) {
      EXPECT_EQ(run.err, c.err) << c.name;
    } else {
      EXPECT_EQ(run.err.rfind("Error loading client configuration (", 0), 0u) << c.name << ": " << run.err;
    }
    // Even a request that got 404 would be recorded, so an empty list proves that the
    // configuration is rejected before anything is sent.
    EXPECT_TRUE(system.requests.empty()) << c.name;
  }
}

TEST(InstalledClient, PollsUntilCompletedShowingChangedStatusTexts) {
  FakeSystem system = installedAgent();
  // The body of the 201 answer is the task id, which the status and result URLs below contain.
  system.answer("POST", kBase + "api/v1/backups", 201, "t1");
  const std::string status = kBase + "api/v1/tasks/t1/status";
  // Six status answers are queued and handed out in this order. They cover a repeated text, a
  // state without Value, a new text and an empty text.
  system.answer("GET", status, 200, R"({"type":"Active","Value":{"StatusString":"Scanning"}})");
  system.answer("GET", status, 200, R"({"type":"Active","Value":{"StatusString":"Scanning"}})");
  system.answer("GET", status, 200, R"({"type":"Queued"})");
  system.answer("GET", status, 200, R"({"type":"Active","Value":{"StatusString":"Copy"}})");
  system.answer("GET", status, 200, R"({"type":"Active","Value":{"StatusString":""}})");
  system.answer("GET", status, 200, R"({"type":"Completed"})");
  system.answer("GET", kBase + "api/v1/tasks/t1/result", 200, R"({"Error":null})");
  FakeConsole console;
  test::Run run = runMain({"backup"}, system, console);
  EXPECT_EQ(run.code, 0);
  // Each new text is preceded by a return, blanks as wide as the old text and another return. At
  // first the old text is empty, hence the two bare returns before Scanning. The second Scanning
  // and the Queued state print nothing; Copy first wipes 8 columns; the empty StatusString shows
  // as Busy; the end wipes Busy's 4 columns.
  EXPECT_EQ(run.out, "\r\rScanning\r        \rCopy\r    \rBusy\r    \r");
  // The closing message goes to the error stream, so it doesn't mix with the progress text.
  EXPECT_EQ(run.err, "Backup complete\n");
  // One POST, six status requests and one result request.
  EXPECT_EQ(system.requests.size(), 8u);
  // One wait fewer than status requests, since Completed ends the polling.
  EXPECT_EQ(system.sleeps, 5);
  EXPECT_EQ(system.requests[0].body, "{}");
}

TEST(InstalledClient, TaskFailuresAndRequestErrors) {
  // Failed requests and failed tasks exit with 2, while a refused connection exits with 5. A
  // response body, if there is one, follows the status on its own line. The rows whose body or
  // reason phrase contains 404 or 503 guard against searching the message text for the code: those
  // are 500 answers and must get the general message. The last row scripts no result answer and
  // relies on the fake's default 404.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::tuple<std::string, std::string, int, std::string, std::string>> answers;  // method, path, status, body, reason
    // Makes every request fail before the scripted answers are looked up.
    bool refuse;
    int code;
    // Empty means that the text isn't compared, just the exit code.
    std::string err;
  } cases[] = {
      {"task error", {"backup"},
       {{"POST", "api/v1/backups", 201, "t", ""}, {"GET", "api/v1/tasks/t/status", 200, R"({"type":"Completed"})", ""},
        {"GET", "api/v1/tasks/t/result", 200, R"({"Error":{"Message":"disk full"}})", ""}},
       false, 2, "disk full\n"},
      {"task error without message", {"backup"},
       {{"POST", "api/v1/backups", 201, "t", ""}, {"GET", "api/v1/tasks/t/status", 200, R"({"type":"Completed"})", ""},
        {"GET", "api/v1/tasks/t/result", 200, R"({"Error":{"Message":""}})", ""}},
       false, 2, "Failed\n"},
      {"refused", {"backup"}, {}, true, 5, "Service not running\n"},
      {"unexpected status with body", {"about"}, {{"GET", "api/v1/info", 500, "boom", "Server Error"}}, false, 2,
       "Error submitting client info (500 Server Error)\nboom\n"},
      {"unexpected status without body", {"backup"}, {{"POST", "api/v1/backups", 409, "", "Conflict"}}, false, 2,
       "Error submitting backup (409 Conflict)\n"},
      {"undecodable answer", {"about"}, {{"GET", "api/v1/info", 200, "{\"Version\":1}", ""}}, false, 2, ""},
      {"no account", {"show_account"}, {{"GET", "api/v1/account", 404, "", "Not Found"}}, false, 2,
       "No account configured\n"},
      {"update check disabled", {"check_update"}, {{"POST", "api/v1/updates", 503, "off", "Service Unavailable"}},
       false, 2, "Update check disabled on service\n"},
      // Only the status code says that there is no account or that the update check is off.
      {"no account, with a body", {"show_account"}, {{"GET", "api/v1/account", 404, "none here", "Not Found"}}, false,
       2, "No account configured\n"},
      {"another failure whose body reads like 404", {"show_account"},
       {{"GET", "api/v1/account", 500, "agent failed (404 x)", "Server Error"}}, false, 2,
       "Error submitting account info (500 Server Error)\nagent failed (404 x)\n"},
      {"another failure whose reason phrase reads like 503", {"check_update"},
       {{"POST", "api/v1/updates", 500, "", "Failed (503 x)"}}, false, 2,
       "Error submitting update check (500 Failed (503 x))\n"},
      {"another failure whose body reads like 503", {"check_update"},
       {{"POST", "api/v1/updates", 500, "agent failed (503 x)", "Server Error"}}, false, 2,
       "Error submitting update check (500 Server Error)\nagent failed (503 x)\n"},
      {"status request fails", {"check_update"},
       {{"POST", "api/v1/updates", 201, "u1", ""}, {"GET", "api/v1/tasks/u1/status", 500, "", "Server Error"}}, false,
       2, "Error retrieving status of task u1: Error submitting task status (500 Server Error)\n"},
      {"result request fails", {"check_update"},
       {{"POST", "api/v1/updates", 201, "u1", ""}, {"GET", "api/v1/tasks/u1/status", 200, R"({"type":"Completed"})", ""}},
       false, 2, "Error retrieving result of task u1: Error submitting task result (404 Not Found)\n"},
  };
  for (const auto& c : cases) {
    FakeSystem system = installedAgent();
    system.refuse = c.refuse;
    for (const auto& [method, path, status, body, reason] : c.answers) system.answer(method, kBase + path, status, body, reason);
    FakeConsole console;
    test::Run run = runMain(c.args, system, console);
    EXPECT_EQ(run.code, c.code) << c.name;
    if (!c.err.empty()) EXPECT_EQ(run.err, c.err) << c.name;
  }
}

TEST(InstalledClient, TaskIdStaysInsideItsPathSegment) {
  // The id comes from the service and goes into a URL path. Left as it is, ../../info could lead
  // out of the tasks folder, so its slashes must be sent as %2F; the dots may stay. Only the
  // encoded URLs are scripted, so an unencoded request would get 404 and the exit code would not
  // be 0.
  FakeSystem system = installedAgent();
  system.answer("POST", kBase + "api/v1/backups", 201, "../../info");
  system.answer("GET", kBase + "api/v1/tasks/..%2F..%2Finfo/status", 200, R"({"type":"Completed"})");
  system.answer("GET", kBase + "api/v1/tasks/..%2F..%2Finfo/result", 200, R"({"Error":null})");
  FakeConsole console;
  EXPECT_EQ(runMain({"backup"}, system, console).code, 0);
}

TEST(InstalledClient, ServerAddressSplitsAtTheLastColon) {
  // A missing, empty or non-numeric port gives 443, and the name still loses the colon and what
  // follows it. Splitting at the last colon keeps the earlier ones in the name: a:b:7 gives a:b
  // and 7, and a bracketed IPv6 address keeps its brackets.
  struct Case {
    const char* address;
    const char* name;
    std::int64_t port;
  } cases[] = {
      {"backup.example:8443", "backup.example", 8443}, {"backup.example", "backup.example", 443},
      {"backup.example:", "backup.example", 443},      {"[fe80::1]:8443", "[fe80::1]", 8443},
      {"host:abc", "host", 443},                       {"a:b:7", "a:b", 7},
  };
  for (const auto& c : cases) {
    std::string name;
    // Starts at a value no row expects, so a 443 must have been written by the call.
    std::int64_t port = 0;
    splitServerAddress(c.address, name, port);
    EXPECT_EQ(name, c.name) << c.address;
    EXPECT_EQ(port, c.port) << c.address;
  }
}

TEST(InstalledClient, DiagnosticsFromTheThirdVerboseAndNeverASecret) {
  // Runs just below and exactly at the level where request logging starts, so a shift of the
  // threshold either way fails.
  for (int v : {2, 3}) {
    FakeSystem system = installedAgent();
    system.answer("GET", kBase + "api/v1/remote", 200,
                  R"({"remoteManagementEnabled":true,"accessType":"CUSTOM","password":"hunter2hunter2"})");
    FakeConsole console;
    std::vector<std::string> args{"show_remote_tunnel"};
    for (int i = 0; i < v; ++i) args.push_back("-v");
    test::Run run = runMain(args, system, console);
    EXPECT_EQ(run.code, 0);
    // Looks for just the first half of the password, so a shortened copy in the output is caught
    // too.
    EXPECT_EQ(run.out.find("hunter2"), std::string::npos);
    // The search includes the line end, so the logged line must stop right after the URL.
    bool logged = run.out.find("[3] Getting " + kBase + "api/v1/remote\n") != std::string::npos;
    EXPECT_EQ(logged, v == 3) << run.out;
    // The normal result has to appear at both levels; diagnostics are added to it and don't
    // replace it.
    EXPECT_NE(run.out.find("Remote tunnel enabled with password authentication\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace agentcli
