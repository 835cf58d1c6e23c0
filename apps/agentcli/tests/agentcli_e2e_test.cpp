// agentcli.exe as users run it: a child process with piped standard input, output and
// error, against a fake agent web server that records every request.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fake_agent_server.h"

namespace {

using agent::test::FakeAgentServer;
using agent::test::FakeResponse;
using agent::test::jsonResponse;
using nlohmann::json;

// Converts in two passes: the first call, given no buffer, returns the number of UTF-16 units
// needed, and the second fills them in. The length is passed explicitly, so no terminating null is
// counted or stored. Empty text makes both calls return 0 and gives an empty string.
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote(const std::wstring& arg) {
  // Backslashes alone need no quoting, because they are special only in front of a quotation mark.
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. In front of a
    // quotation mark they are doubled and one more escapes the mark, so one backslash and a mark
    // become three backslashes and a mark; in front of other characters they stay as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// What a finished child leaves behind. The code starts at a value that no test expects, so a child
// that could not be started is not mistaken for one that ended with 0.
struct Result {
  DWORD code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// A running agentcli with its standard handles piped to the test.
class Child {
 public:
  // CREATE_NO_WINDOW gives the child a console of its own (with the default code pages)
  // that nobody sees; DETACHED_PROCESS gives it none.
  Child(const std::wstring& program, const std::vector<std::string>& args, const std::string& input,
        DWORD creationFlags = CREATE_NO_WINDOW) {
    // Makes both ends of each pipe inheritable at first, since the child needs its three ends; the
    // test's own ends are taken out of inheritance below.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead, outWrite, errWrite;
    EXPECT_TRUE(CreatePipe(&inRead, &inWrite_, &inherit, 0));
    EXPECT_TRUE(CreatePipe(&outRead_, &outWrite, &inherit, 0));
    EXPECT_TRUE(CreatePipe(&errRead_, &errWrite, &inherit, 0));
    // If the child inherited the write end of its own standard input, closing the test's copy
    // would not end that input, and a prompt past the last answer would wait instead of meeting
    // the end.
    SetHandleInformation(inWrite_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead_, HANDLE_FLAG_INHERIT, 0);
    // The program's path is also the first word of the command line, because the child takes its
    // argv[0] from there. Each argument is quoted by itself and comes back as one element of argv.
    std::wstring commandLine = quote(program);
    for (const std::string& a : args) commandLine += L" " + quote(widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    // Handles must be inherited (the TRUE) for the three standard handles in `si` to be of use to
    // the child. The command line is passed through data() because CreateProcessW needs a buffer
    // it may write to.
    started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr,
                              nullptr, &si, &pi);
    EXPECT_TRUE(started_) << "CreateProcess failed: " << GetLastError();
    // The test's copies of the child's ends have to go: a pipe reports its end only when the last
    // write handle is closed, so with these open the reader threads would never finish and wait()
    // would hang in its joins.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started_) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
    }
    // The readers start before the input is written. A child that fills an output pipe stops until
    // somebody reads it, and if the test were then still writing input, both would wait for each
    // other. Each thread appends to its own string of result_, so no lock is needed as long as the
    // strings are read after the joins.
    outReader_ = std::thread([this] { drain(outRead_, result_.out); });
    errReader_ = std::thread([this] { drain(errRead_, result_.err); });
    DWORD written = 0;
    // Closing the pipe after the write is what tells the child that its input has ended. With
    // empty input it meets the end at its first read.
    if (!input.empty()) WriteFile(inWrite_, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inWrite_);
  }

  // Ends the child's life and collects its result. It is meant to be called once, as it closes the
  // pipe handles; the destructor keeps to this by looking at whether the reader is still joinable.
  Result wait() {
    if (process_) {
      // A child that has ended keeps its exit code through the TerminateProcess below. One that is
      // still running after 30 s fails the test and is ended, so that its pipe ends close and the
      // joins return.
      EXPECT_EQ(WaitForSingleObject(process_, 30000), WAIT_OBJECT_0) << "agentcli did not end";
      TerminateProcess(process_, 99);
      GetExitCodeProcess(process_, &result_.code);
      CloseHandle(process_);
      process_ = nullptr;
    }
    // The joins come before the pipe handles are closed and before result_ is copied: a reader may
    // still be fetching output that the child left in the pipe when it ended.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    CloseHandle(outRead_);
    CloseHandle(errRead_);
    return result_;
  }

  // Covers a test that leaves early, for example through a failed ASSERT: destroying a thread that
  // is still joinable would end the whole test program.
  ~Child() {
    if (outReader_.joinable()) wait();
  }

 private:
  // Runs until ReadFile fails, which is how a pipe whose last write handle has been closed shows
  // its end. The bytes are appended unchanged, so the tests see line ends just as the child wrote
  // them.
  static void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
  }

  bool started_ = false;
  HANDLE process_ = nullptr;
  HANDLE inWrite_ = nullptr, outRead_ = nullptr, errRead_ = nullptr;
  std::thread outReader_, errReader_;
  Result result_;
};

// A build tree path as Windows writes it.
std::wstring windowsPath(const char* path) {
  std::wstring wide = widen(path);
  for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
  return wide;
}

std::wstring agentcliExe() { return windowsPath(AGENTCLI_EXE); }

// (method, path with query, body) of each request the agent received.
using Requests = std::vector<std::tuple<std::string, std::string, std::string>>;

// Reduces the server's records to what the tests compare, in the recorded order, leaving out
// headers and times. The query is joined on with "?" when there is one, so a request is written in
// the expectations as one path, such as "/api/v1/backups/import?backupDate=...".
Requests requestsOf(const json& recorded) {
  Requests out;
  for (const json& r : recorded) {
    std::string path = r["path"].get<std::string>();
    if (!r["query"].get<std::string>().empty()) path += "?" + r["query"].get<std::string>();
    out.emplace_back(r["method"], path, r["body"]);
  }
  return out;
}

// Gives each test a fake agent and a temporary installation that leads to it: setup.properties in
// the install folder names the config folder, and webserver.json there names the server's port.
// run() points agentcli at the install folder with -d, so a test without --url goes through this
// whole chain.
class Agentcli : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    // The path returned ends in a backslash, so the folder name is appended without a separator.
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    // The process id keeps test programs that run side by side apart, and the counter does so for
    // the tests within one of them.
    root_ = std::wstring(temp) + L"agentcli-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    install_ = root_ + L"\\install";
    config_ = root_ + L"\\config";
    CreateDirectoryW(root_.c_str(), nullptr);
    CreateDirectoryW(install_.c_str(), nullptr);
    CreateDirectoryW(config_.c_str(), nullptr);
    // A properties file takes a backslash as the start of an escape, so each one in the path is
    // written twice: C:\a goes into the file as C:\\a.
    std::string configForProperties;
    for (char c : narrowPath(config_)) {
      configForProperties += c;
      if (c == '\\') configForProperties += '\\';
    }
    write(install_ + L"\\setup.properties", "config.dir=" + configForProperties + "\n");
    // The port is known only once the server is up, so this file is written anew for each test.
    // Tests of the configuration overwrite or delete it.
    write(config_ + L"\\webserver.json",
          R"({"address":"127.0.0.1","port":)" + std::to_string(server_.port()) + R"(,"protocol":"http"})");
  }

  void TearDown() override {
    // Leaves nothing behind in the shared temporary folder.
    for (const wchar_t* folder : {L"\\install", L"\\config", L""}) {
      // The empty suffix stands for the root folder itself, where tests put their answers.json.
      // Only files are deleted here; a test that makes a folder of its own, such as "logs" or
      // "unreadable", has to remove it, or the root folder could not be removed below.
      std::wstring dir = root_ + folder;
      WIN32_FIND_DATAW found;
      HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
      if (h != INVALID_HANDLE_VALUE) {
        do {
          if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
      }
    }
    // RemoveDirectoryW takes only empty folders, so the two inner ones go before the root.
    RemoveDirectoryW(install_.c_str());
    RemoveDirectoryW(config_.c_str());
    RemoveDirectoryW(root_.c_str());
  }

  // The counterpart of widen(): paths are kept as UTF-16 for the Windows calls and turned into
  // UTF-8 for arguments, file contents and expected messages.
  static std::string narrowPath(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
  }

  // Replaces the file's former content. Binary mode keeps line feeds and raw bytes as given, which
  // the UTF-16 response file depends on, and the stream closes on return, so the child that is
  // started next finds the whole file.
  static void write(const std::wstring& path, const std::string& content) {
    std::ofstream file(path.c_str(), std::ios::binary);
    file << content;
  }

  // The option goes in front of the test's own arguments, because some of them contain "--", after
  // which "-d" would no longer be read as an option.
  std::vector<std::string> withInstallDir(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-d", narrowPath(install_)});
    return args;
  }

  // Starts agentcli, feeds it the input and blocks until it has ended. Tests that must act while
  // it runs, or that want no -d or another one, create a Child themselves.
  Result run(const std::vector<std::string>& args, const std::string& input = "",
             DWORD creationFlags = CREATE_NO_WINDOW) {
    return Child(agentcliExe(), withInstallDir(args), input, creationFlags).wait();
  }

  // A task that completes at its first status request.
  void routeTask(const std::string& method, const std::string& path, const std::string& id) {
    // The answer's body is the task id, and agentcli builds the two task addresses from it. A null
    // "Error" in the result means that the task succeeded.
    server_.route(method, path, {FakeResponse{201, id}});
    server_.route("GET", "/api/v1/tasks/" + id + "/status", {jsonResponse(200, {{"type", "Completed"}})});
    server_.route("GET", "/api/v1/tasks/" + id + "/result", {jsonResponse(200, {{"Error", nullptr}})});
  }

  // The requests expected for a task that routeTask() or routes like it serve: the one that starts
  // it, one for the status and one for the result. The id is put into the paths as it is, so it
  // must be one that needs no escaping.
  Requests completedTask(const std::string& method, const std::string& path, const std::string& body,
                         const std::string& id) {
    return {{method, path, body}, {"GET", "/api/v1/tasks/" + id + "/status", ""},
            {"GET", "/api/v1/tasks/" + id + "/result", ""}};
  }

  // A member, so that it is already listening when SetUp() asks for its port. The test framework
  // makes a new fixture for each test, which therefore starts with no routes and no recorded
  // requests.
  FakeAgentServer server_;
  std::wstring root_, install_, config_;
};

// The four status answers hold "Scanning" twice. The repeat must show nothing new on the screen,
// although the request for it is still made.
TEST_F(Agentcli, BackupPollsUntilCompletedShowingEachNewStatusOnce) {
  server_.route("POST", "/api/v1/backups", {FakeResponse{201, "task-7"}});
  auto active = [](const char* text) {
    return jsonResponse(200, {{"type", "Active"}, {"Value", {{"StatusString", text}, {"AllProgress", {{"Message", ""}}}}}});
  };
  server_.route("GET", "/api/v1/tasks/task-7/status",
                {active("Scanning"), active("Scanning"), active("Copying files"), jsonResponse(200, {{"type", "Completed"}})});
  server_.route("GET", "/api/v1/tasks/task-7/result", {jsonResponse(200, {{"Error", nullptr}})});

  Result r = run({"backup"});
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.err, "Backup complete\n");
  // Before each new text the old one is wiped with a carriage return, as many blanks as it had
  // characters, and another carriage return. The first time there is nothing to wipe, which leaves
  // "\r\r"; then come 8 blanks for "Scanning", and 13 for "Copying files" when the task is done. A
  // task that completes without showing a text therefore prints just "\r\r".
  EXPECT_EQ(r.out, "\r\rScanning\r        \rCopying files\r             \r");

  json recorded = server_.requests();
  // In the record, request 0 starts the backup, 1 to 4 ask for the status and 5 fetches the
  // result. The loop over the times below relies on these positions.
  Requests expected{{"POST", "/api/v1/backups", "{}"}};
  for (int i = 0; i < 4; ++i) expected.emplace_back("GET", "/api/v1/tasks/task-7/status", "");
  expected.emplace_back("GET", "/api/v1/tasks/task-7/result", "");
  EXPECT_EQ(requestsOf(recorded), expected);
  EXPECT_EQ(recorded[0]["headers"]["Content-Type"], "application/json");
  // Status requests come 100 ms apart; the first at once.
  for (int i = 2; i <= 4; ++i) {
    // Asks for 90 ms rather than the full 100, which leaves room for the coarseness of the clocks
    // on both sides.
    EXPECT_GE(recorded[i]["time_ms"].get<int>() - recorded[i - 1]["time_ms"].get<int>(), 90) << i;
  }
}

// One command line with the answers the agent gives (method, path, response) and what must come of
// it: the requests in their order, the exit code and both outputs in full.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::tuple<std::string, std::string, FakeResponse>> routes;
  Requests requests;
  DWORD code;
  std::string out;
  std::string err;
};

// Runs each case against a server of its own that is given with --url, while the fixture's
// webserver.json still names another port. The requests arriving at the case's server show that
// the option wins over the file.
TEST_F(Agentcli, EveryCommandSendsItsRequestsAndReportsTheOutcome) {
  // The access type "VELMORA" of the agent's interface is shown to the user as "platform", and
  // "CUSTOM", in other tests, as "password".
  const std::string remote = R"({"remoteManagementEnabled":true,"accessType":"VELMORA"})";
  // Data that was asked for goes to standard output, while the outcome of an action goes to
  // standard error even when it succeeded. An error answer gives exit code 2, with its status line
  // and body shown unless the command has a message of its own, as with 404 for the account and
  // 503 for updates. The id "../../info x" must arrive as "..%2F..%2Finfo%20x", because unescaped
  // slashes would turn the status request into one for another path.
  std::vector<CommandCase> cases{
      {"about", {"about"}, {{"GET", "/api/v1/info", jsonResponse(200, {{"version", "7.1"}, {"BrandId", "acme"}, {"Java", {{"Version", "17"}}}})}},
       {{"GET", "/api/v1/info", ""}}, 0, "Version: 7.1\nBrand  : acme\nJava   : 17\n", ""},
      {"about fails", {"about"}, {{"GET", "/api/v1/info", FakeResponse{500, "boom"}}},
       {{"GET", "/api/v1/info", ""}}, 2, "", "Error submitting client info (500 Internal Server Error)\nboom\n"},
      {"scan does not wait", {"vistar_scan"}, {{"POST", "/api/v1/scans", FakeResponse{201, "whatever"}}},
       {{"POST", "/api/v1/scans", "{}"}}, 0, "", "Vistar scan task queued\n"},
      {"update check disabled", {"check_update"}, {{"POST", "/api/v1/updates", FakeResponse{503, ""}}},
       {{"POST", "/api/v1/updates", "{}"}}, 2, "", "Update check disabled on service\n"},
      {"show account", {"show_account"},
       {{"GET", "/api/v1/account",
         jsonResponse(200, {{"AccountServer", "a.example"}, {"StorageServer", "s.example"}, {"MirrorServer", "m.example"},
                            {"SlaveServers", {"x1", "x2"}}, {"Group", "Sales"}, {"Name", "alice"}})}},
       {{"GET", "/api/v1/account", ""}}, 0,
       "Account server: a.example\nStorage server: s.example\nMirror server : m.example\nSlave servers : x1, x2\n"
       "Group         : Sales\nName          : alice\n",
       ""},
      {"no account", {"show_account"}, {{"GET", "/api/v1/account", FakeResponse{404, ""}}},
       {{"GET", "/api/v1/account", ""}}, 2, "", "No account configured\n"},
      {"show remote tunnel", {"show_remote_tunnel"}, {{"GET", "/api/v1/remote", FakeResponse{200, remote}}},
       {{"GET", "/api/v1/remote", ""}}, 0, "Remote tunnel enabled with platform authentication\n", ""},
      {"failed task", {"backup"},
       {{"POST", "/api/v1/backups", FakeResponse{201, "b1"}},
        {"GET", "/api/v1/tasks/b1/status", jsonResponse(200, {{"type", "Completed"}})},
        {"GET", "/api/v1/tasks/b1/result", jsonResponse(200, {{"Error", {{"Message", "Disk full"}}}})}},
       {{"POST", "/api/v1/backups", "{}"}, {"GET", "/api/v1/tasks/b1/status", ""}, {"GET", "/api/v1/tasks/b1/result", ""}},
       2, "\r\r", "Disk full\n"},
      {"task id escaped in the path", {"check_update"},
       {{"POST", "/api/v1/updates", FakeResponse{201, "../../info x"}},
        {"GET", "/api/v1/tasks/..%2F..%2Finfo%20x/status", jsonResponse(200, {{"type", "Completed"}})},
        {"GET", "/api/v1/tasks/..%2F..%2Finfo%20x/result", jsonResponse(200, {{"Error", nullptr}})}},
       {{"POST", "/api/v1/updates", "{}"},
        {"GET", "/api/v1/tasks/..%2F..%2Finfo%20x/status", ""},
        {"GET", "/api/v1/tasks/..%2F..%2Finfo%20x/result", ""}},
       0, "\r\r", "Update check initiated\n"},
  };
  for (const CommandCase& c : cases) {
    FakeAgentServer server;
    for (const auto& [method, path, response] : c.routes) server.route(method, path, {response});
    // Comes after the -d that run() adds and before the command, which is the place of the general
    // options in these tests.
    std::vector<std::string> args{"--url", server.baseUrl()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(requestsOf(server.requests()), c.requests) << c.name;
  }
}

// One command answered in two ways, typed line by line or from a response file. Both ways share
// the expected requests and standard error, so a difference between them fails the test.
struct PromptCase {
  const char* name;
  std::vector<std::string> args;
  std::string typed;         // answers piped to standard input
  std::string responseFile;  // the same answers as a response file
  Requests requests;
  std::string err;
};

// Each command runs twice, first with the answers piped in and then from the file. When typed, a
// new password or key is entered twice, as create_account and remote_tunnel show; the file holds
// it once. The file's keys are matched without regard to case, which is why some are written as
// "GROUP" or "Account_Name".
TEST_F(Agentcli, PipedAnswersAndResponseFileMakeTheSameRequests) {
  const std::string task = "t1";
  // An address without a port gets 443, while "vault.example:8443" is split into name and 8443.
  // The lines ending in "\r\n" show that the carriage return does not become part of an answer.
  // 03:04:05+02:00 is sent in UTC as 01:04:05Z, and a blank in the query becomes "+", unlike the
  // "%20" of a path. The remote tunnel starts no task: its state is read with GET and written back
  // with PUT, so no message appears on standard error.
  std::vector<PromptCase> cases{
      {"create account",
       {"create_account"},
       "vault.example:8443\nSales\ncreatekey\nalice\npassw0rd\npassw0rd\nencryption-key\nencryption-key\n",
       R"({"velmora_address":"vault.example:8443","GROUP":"Sales","create_key":"createkey","Account_Name":"alice",)"
       R"("account_password":"passw0rd","ENCRYPTION_KEY":"encryption-key"})",
       completedTask("POST", "/api/v1/account/create",
                     R"({"serverName":"vault.example","serverPort":8443,"groupName":"Sales","groupCreateKey":"createkey",)"
                     R"("accountName":"alice","accountPassword":"passw0rd","accountEncryptionKey":"encryption-key"})",
                     task),
       "Account created\n"},
      {"reconnect account",
       {"reconnect_account"},
       "vault.example\r\nSales\r\nalice\r\npassw0rd\r\nencryption-key\r\ny\r\n",
       R"({"velmora_address":"vault.example","group":"Sales","account_name":"alice","account_password":"passw0rd",)"
       R"("encryption_key":"encryption-key","restore_workspace":1})",
       completedTask("POST", "/api/v1/account/reconnect",
                     R"({"serverName":"vault.example","serverPort":443,"groupName":"Sales","accountName":"alice",)"
                     R"("accountPassword":"passw0rd","accountEncryptionKey":"encryption-key","restoreWorkspace":true})",
                     task),
       "Account reconnected\n"},
      // A number keeps every digit: the key sent is the one written down.
      {"reconnect account with a numeric key",
       {"reconnect_account"},
       "vault.example\nSales\nalice\npassw0rd\n123456789012345678901234\nn\n",
       R"({"velmora_address":"vault.example","group":"Sales","account_name":"alice","account_password":"passw0rd",)"
       R"("encryption_key":123456789012345678901234,"restore_workspace":0})",
       completedTask("POST", "/api/v1/account/reconnect",
                     R"({"serverName":"vault.example","serverPort":443,"groupName":"Sales","accountName":"alice",)"
                     R"("accountPassword":"passw0rd","accountEncryptionKey":"123456789012345678901234",)"
                     R"("restoreWorkspace":false})",
                     task),
       "Account reconnected\n"},
      {"import",
       {"import", "2021-03-04T03:04:05+02:00"},
       "D:\\Backups\\Old Data\n",
       R"({"import_backup_root":"D:\\Backups\\Old Data"})",
       completedTask("POST", "/api/v1/backups/import?backupDate=2021-03-04T01%3A04%3A05Z&root=D%3A%5CBackups%5COld+Data",
                     "{}", task),
       "Import complete\n"},
      {"remote tunnel",
       {"remote_tunnel"},
       "y\npassword\ntunnelpass\ntunnelpass\n",
       R"({"remote_tunnel_enabled":"yes","remote_tunnel_access_type":"password","Remote_Tunnel_Password":"tunnelpass"})",
       {{"GET", "/api/v1/remote", ""},
        {"PUT", "/api/v1/remote", R"({"remoteManagementEnabled":true,"accessType":"CUSTOM","password":"tunnelpass"})"}},
       ""},
  };
  for (const PromptCase& c : cases) {
    for (bool fromFile : {false, true}) {
      // A new server for each run keeps the requests of the typed run out of the comparison for
      // the response file.
      FakeAgentServer server;
      // The routes of the commands in the table are set up for each run, whichever command it is;
      // the comparison of the requests shows which of them were used.
      server.route("POST", "/api/v1/account/create", {FakeResponse{201, task}});
      server.route("POST", "/api/v1/account/reconnect", {FakeResponse{201, task}});
      server.route("POST", "/api/v1/backups/import", {FakeResponse{201, task}});
      server.route("GET", "/api/v1/tasks/t1/status", {jsonResponse(200, {{"type", "Completed"}})});
      server.route("GET", "/api/v1/tasks/t1/result", {jsonResponse(200, {{"Error", nullptr}})});
      server.route("GET", "/api/v1/remote", {FakeResponse{200, R"({"remoteManagementEnabled":false,"accessType":"VELMORA"})"}});
      server.route("PUT", "/api/v1/remote", {FakeResponse{200, ""}});
      // The slash at the end must not be doubled when a path such as "/api/v1/remote" is joined
      // on; the expected paths begin with a single slash.
      std::vector<std::string> args{"--url", server.baseUrl() + "/"};
      if (fromFile) {
        write(root_ + L"\\answers.json", c.responseFile);
        args.insert(args.end(), {"--response", narrowPath(root_ + L"\\answers.json")});
      }
      args.insert(args.end(), c.args.begin(), c.args.end());
      // With a response file the input is empty, so a question that is asked after all meets the
      // end of the input and the command fails.
      Result r = run(args, fromFile ? "" : c.typed);
      std::string which = std::string(c.name) + (fromFile ? " (response file)" : " (typed)");
      EXPECT_EQ(r.code, 0u) << which << ": " << r.err;
      EXPECT_EQ(r.err, c.err) << which;
      EXPECT_EQ(requestsOf(server.requests()), c.requests) << which;
      // A password never reaches the screen.
      EXPECT_EQ(r.out.find("passw0rd"), std::string::npos) << which;
      EXPECT_EQ(r.out.find("encryption-key"), std::string::npos) << which;
      EXPECT_EQ(r.out.find("tunnelpass"), std::string::npos) << which;
      if (fromFile) {
        // The prompts end in ": ", so output without it shows that nothing was asked.
        EXPECT_EQ(r.out.find(": "), std::string::npos) << which << " asked: " << r.out;
      }
    }
  }
}

// The same refusal has two outcomes. At the command's first request it means that the service is
// not running, with exit code 5; once a task has begun it is an error of that task, with exit code
// 2 and the task's id in the message.
TEST_F(Agentcli, RefusedConnections) {
  server_.refuse();
  Result first = run({"backup"});
  EXPECT_EQ(first.code, 5u);
  EXPECT_EQ(first.err, "Service not running\n");

  // Refused while polling: the task's error, exit code 2.
  server_.accept();
  server_.route("POST", "/api/v1/backups", {FakeResponse{201, "t9"}});
  // The first poll is answered slowly and closes its connection; the agent goes away
  // meanwhile, so the next poll meets the refusal rather than a connection cut short.
  FakeResponse active = jsonResponse(200, {{"type", "Active"}});
  active.action = "close";
  active.delay_ms = 500;
  server_.route("GET", "/api/v1/tasks/t9/status", {active});
  // Created directly instead of through run(), because the server has to change its behaviour
  // while agentcli is still running.
  Child child(agentcliExe(), withInstallDir({"backup"}), "");
  // Waits up to 300 times 20 ms, that is 6 s, until the server has recorded two requests: the one
  // that starts the backup and the first status request. The refusal then begins during the 500 ms
  // for which the first status answer is held back.
  for (int i = 0; i < 300 && server_.requests().size() < 2; ++i) Sleep(20);
  server_.refuse(false);
  Result polling = child.wait();
  EXPECT_EQ(polling.code, 2u);
  EXPECT_EQ(polling.err, "Error retrieving status of task t9: Service not running\n");
}

// The agent's answer contains the tunnel password. With two flags the output is the plain result
// and nothing else; with three, the address and the answer are reported in lines that begin with
// "[3]", and the password must not appear in them. The flags count the same before and after the
// command.
TEST_F(Agentcli, DiagnosticsNeedThreeVerboseFlagsAndHideSecrets) {
  server_.route("GET", "/api/v1/remote",
                {FakeResponse{200, R"({"remoteManagementEnabled":true,"accessType":"CUSTOM","password":"s3cr3t-tunnel"})"}});
  Result two = run({"show_remote_tunnel", "-v", "-v"});
  EXPECT_EQ(two.out, "Remote tunnel enabled with password authentication\n");
  Result three = run({"-vvv", "show_remote_tunnel"});
  EXPECT_EQ(three.code, 0u);
  EXPECT_NE(three.out.find("[3] Getting " + server_.baseUrl() + "/api/v1/remote\n"), std::string::npos) << three.out;
  EXPECT_NE(three.out.find("[3] Received "), std::string::npos);
  EXPECT_EQ(three.out.find("s3cr3t-tunnel"), std::string::npos) << three.out;
}

// What the program accepts without acting on it: a word after a command that takes none,
// and -q, which still leaves every question asked. Neither changes what is shown or sent,
// and no run, not even with -vvv, writes into the log folder that agentsvc.properties names.
TEST_F(Agentcli, IgnoredWordsAndTheQuietFlagChangeNothingAndNoLogIsWritten) {
  // The log folder really exists and agentsvc.properties really names it, so a program that wanted
  // to write a log there could do so. Otherwise an empty folder at the end would prove nothing.
  const std::wstring logs = root_ + L"\\logs";
  CreateDirectoryW(logs.c_str(), nullptr);
  std::string logsForProperties;
  for (char c : narrowPath(logs)) logsForProperties += c == '\\' ? std::string("\\\\") : std::string(1, c);
  write(config_ + L"\\agentsvc.properties", "log.dir=" + logsForProperties + "\n");
  server_.route("GET", "/api/v1/info",
                {jsonResponse(200, {{"version", "7.1"}, {"BrandId", "acme"}, {"Java", {{"Version", "17"}}}})});
  server_.route("GET", "/api/v1/remote", {FakeResponse{200, R"({"remoteManagementEnabled":false,"accessType":"VELMORA"})"}});
  server_.route("PUT", "/api/v1/remote", {FakeResponse{200, ""}});
  // Pairs a command line with a plainer one that must behave identically, given the same input.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> sameAs;  // the run it must equal in everything
    std::string input;
  } cases[] = {
      {"a word after a command that takes none", {"about", "extra"}, {"about"}, ""},
      {"-q before a command that asks", {"-q", "remote_tunnel"}, {"remote_tunnel"}, "yes\nY\n\n"},
  };
  for (const Case& c : cases) {
    // The server goes on recording through both runs, so positions mark where each begins: the
    // requests from `first` up to `between` belong to the case, and those from `between` to the
    // end belong to the run it is compared with.
    const size_t first = server_.requests().size();
    Result r = run(c.args, c.input);
    const size_t between = server_.requests().size();
    Result expected = run(c.sameAs, c.input);
    const Requests all = requestsOf(server_.requests());
    // Comparing the two runs with each other is not enough, since both could fail in the same way;
    // the case itself must also succeed.
    EXPECT_EQ(r.code, 0u) << c.name << ": " << r.err;
    EXPECT_EQ(r.code, expected.code) << c.name;
    EXPECT_EQ(r.out, expected.out) << c.name;
    EXPECT_EQ(r.err, expected.err) << c.name;
    EXPECT_EQ(Requests(all.begin() + first, all.begin() + between), Requests(all.begin() + between, all.end()))
        << c.name;
  }
  // -q asks as ever: the yes/no question takes "Y" only after asking again for "yes".
  Result asked = run({"-q", "remote_tunnel"}, "yes\nY\n\n");
  // The question appears twice because "yes" is not taken as an answer to it at the keyboard,
  // while "Y" is. The empty third line takes the default in brackets, "platform".
  EXPECT_EQ(asked.out,
            "Enable remote tunnel [y/N]: Enable remote tunnel [y/N]: Access type (platform, password) [platform]: "
            "Remote tunnel enabled with platform authentication\n");
  // Runs at the most talkative level the tests use, so that the check of the folder below also
  // covers runs that do report diagnostics, only on standard output.
  for (const char* command : {"about", "remote_tunnel"}) {
    Result verbose = run({"-vvv", command}, "y\n\n");
    EXPECT_EQ(verbose.code, 0u) << command << ": " << verbose.err;
    EXPECT_NE(verbose.out.find("[3] "), std::string::npos) << command;
  }
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((logs + L"\\*").c_str(), &found);
  // Even an empty folder lists "." and "..", so a failure here means that the folder could not be
  // read, not that it is empty. The loop below leaves these two names out.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> written;
  do {
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") written.push_back(found.cFileName);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  EXPECT_TRUE(written.empty()) << "files in the log folder: " << written.size();
  // TearDown() knows just the install and config folders, so this one is removed here, which works
  // only while it is empty.
  RemoveDirectoryW(logs.c_str());
}

// Covers each link from the installation to the agent's address: webserver.json,
// agentsvc.properties and setup.properties. A failure in one of them gives exit code 1 before any
// request is sent.
TEST_F(Agentcli, ConfigurationFailuresEndWithExitCode1) {
  struct Case {
    const char* name;
    std::string webserverJson;  // empty: no file
    const char* errStart;
  } cases[] = {
      {"port out of range", R"({"address":"127.0.0.1","port":70000})", "Error loading client configuration (json: cannot"},
      {"not JSON", "address=127.0.0.1", "Error loading client configuration ("},
      {"missing", "", "Error loading client configuration (open "},
  };
  for (const Case& c : cases) {
    // Deleting the file first gives the case "missing" its state, and for the others makes sure
    // that nothing of the case before is left.
    DeleteFileW((config_ + L"\\webserver.json").c_str());
    if (!c.webserverJson.empty()) write(config_ + L"\\webserver.json", c.webserverJson);
    Result r = run({"about"});
    EXPECT_EQ(r.code, 1u) << c.name;
    // rfind() with position 0 looks at the very start of the text only, so this checks how the
    // message begins. What follows differs with the cause and is not compared.
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << c.name << ": " << r.err;
  }
  // agentsvc.properties of the configuration folder is read when it is there: a folder that
  // does not exist, or an agentsvc.properties that cannot be read (here: a folder), ends the
  // run as well.
  const std::wstring unreadable = root_ + L"\\unreadable";
  CreateDirectoryW(unreadable.c_str(), nullptr);
  // A folder that bears the file's name exists but can't be opened as a file, which gives a
  // reading error without any change to access rights.
  CreateDirectoryW((unreadable + L"\\agentsvc.properties").c_str(), nullptr);
  for (const std::wstring& folder : {root_ + L"\\missing", unreadable}) {
    std::string forward = narrowPath(folder);
    for (char& c : forward) c = c == '\\' ? '/' : c;
    // Forward slashes need no doubling in a properties file. The message shows the folder as it
    // was written and joins the file name on with a backslash, so the expected text below mixes
    // the two.
    write(install_ + L"\\setup.properties", "config.dir=" + forward + "\n");
    // With --url there is no need for webserver.json, which neither folder has, so the failure can
    // be put down to agentsvc.properties. The fixture's own config folder has no such file either
    // and yet works in other tests: the file may be absent, but its folder may not.
    Result r = run({"--url", server_.baseUrl(), "about"});
    EXPECT_EQ(r.code, 1u) << forward;
    EXPECT_EQ(r.err.rfind("Error loading client configuration (open " + forward + "\\agentsvc.properties: ", 0), 0u)
        << r.err;
  }
  // The inner folder goes first, as only an empty one can be removed, and TearDown() does not look
  // into this folder.
  RemoveDirectoryW((unreadable + L"\\agentsvc.properties").c_str());
  RemoveDirectoryW(unreadable.c_str());
  EXPECT_TRUE(server_.requests().empty());
  // The config folder has no setup.properties, so using it as the installation makes the first
  // link fail. Child is used directly because run() would add its own -d.
  Result noSetup = Child(agentcliExe(), {"-d", narrowPath(config_), "--url", server_.baseUrl(), "about"}, "").wait();
  EXPECT_EQ(noSetup.code, 1u);
  EXPECT_EQ(noSetup.err.rfind("Error loading client configuration (open ", 0), 0u) << noSetup.err;
}

// A case of the tables below: what it writes into a file, the exit code, and what standard
// error holds (or begins with, where the test says so).
struct FileCase {
  const char* name;
  std::string written;
  DWORD code;
  std::string err;
};

// webserver.json names the protocol (a scheme), the address (a host) and the port (a
// number). A protocol or an address that is more than that, which would carry the requests
// to another host, port or path, is refused before anything is sent; without the port it is
// port 0, where nothing listens.
TEST_F(Agentcli, WebServerFileNeedsProtocolAddressAndANumericPort) {
  server_.route("GET", "/api/v1/info",
                {jsonResponse(200, {{"Version", "7.1"}, {"BrandId", "acme"}, {"Java", {{"Version", "17"}}}})});
  // A second server that is really listening, so that a request led astray by the file would
  // arrive and be recorded instead of just failing to connect.
  FakeAgentServer elsewhere;
  elsewhere.route("GET", "/x", {jsonResponse(200, {{"Version", "elsewhere"}})});
  const std::string port = std::to_string(server_.port());
  const std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
  const std::string badProtocol = "Error loading client configuration (webserver.json: protocol must be http or https)\n";
  const std::string badAddress =
      "Error loading client configuration (webserver.json: address must be a host name or an address, without "
      "blanks, \"/\", \"\\\", \"?\", \"#\" or \"@\")\n";
  const FileCase cases[] = {
      {"all three", R"({"protocol":"http","address":"127.0.0.1","port":)" + port + "}", 0, ""},
      {"a scheme in capitals and a host name", R"({"protocol":"HTTP","address":"localhost","port":)" + port + "}", 0, ""},
      {"no protocol", R"({"address":"127.0.0.1","port":)" + port + "}", 1, badProtocol},
      {"a protocol with another address in it", R"({"protocol":"http://)" + other + R"(/x?","address":"127.0.0.1","port":)" + port + "}",
       1, badProtocol},
      {"a protocol that is no scheme of the web", R"({"protocol":"ftp","address":"127.0.0.1","port":)" + port + "}", 1,
       badProtocol},
      {"an address with another port and path in it", R"({"protocol":"http","address":")" + other + R"(/x?","port":)" + port + "}",
       1, badAddress},
      {"an address with a user name", R"({"protocol":"http","address":"user@127.0.0.1","port":)" + port + "}", 1,
       badAddress},
      {"an address with a blank", R"({"protocol":"http","address":"127.0.0.1 ","port":)" + port + "}", 1, badAddress},
      {"no address", R"({"protocol":"http","port":)" + port + "}", 1, badAddress},
      {"no port", R"({"protocol":"http","address":"127.0.0.1"})", 5, "Service not running\n"},
      {"port as text", R"({"protocol":"http","address":"127.0.0.1","port":")" + port + "\"}", 1,
       "Error loading client configuration (json: cannot unmarshal string into field ws.Port of type uint16)\n"},
  };
  for (const FileCase& c : cases) {
    write(config_ + L"\\webserver.json", c.written);
    // The server keeps its record over the whole table, so each case is judged by what it adds:
    // one request when it succeeds and none when it fails.
    const std::size_t before = server_.requests().size();
    Result r = run({"about"});
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, c.code == 0 ? "Version: 7.1\nBrand  : acme\nJava   : 17\n" : "") << c.name;
    EXPECT_EQ(server_.requests().size(), before + (c.code == 0 ? 1 : 0)) << c.name;
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().dump();
}

// --url takes the whole base address: without its scheme the address is not one.
TEST_F(Agentcli, AnAddressWithoutItsSchemeIsRefused) {
  server_.route("GET", "/api/v1/info", {jsonResponse(200, {{"Version", "7.1"}})});
  const std::string hostAndPort = "127.0.0.1:" + std::to_string(server_.port());
  Result bare = run({"-u", hostAndPort, "about"});
  EXPECT_EQ(bare.code, 2u);
  EXPECT_EQ(bare.err, "Error requesting client info (GET \"" + hostAndPort + "/api/v1/info\": error 12006)\n");
  Result whole = run({"-u", "http://" + hostAndPort, "about"});
  EXPECT_EQ(whole.code, 0u) << whole.err;
  // This answer has no brand and no Java version. Their lines are still printed, with nothing
  // after the colon, and the command succeeds.
  EXPECT_EQ(whole.out, "Version: 7.1\nBrand  : \nJava   : \n");
}

// setup.properties is a Java properties file: a backslash starts an escape sequence.
TEST_F(Agentcli, SetupPropertiesReadBackslashesAsEscapes) {
  server_.route("GET", "/api/v1/info", {jsonResponse(200, {{"Version", "7.1"}})});
  std::string forward = narrowPath(config_);
  for (char& c : forward) c = c == '\\' ? '/' : c;
  const FileCase cases[] = {
      {"backslashes doubled", "", 0, ""},  // the fixture's own file
      {"forward slashes", forward, 0, ""},
      // "\t" is a tab and "\n" a line feed: the folder is "C:", tab, "emp", line feed, "ew".
      {"single backslashes", "C:\\temp\\new", 1, "Error loading client configuration (open C:\temp\new\\"},
  };
  for (const FileCase& c : cases) {
    // An empty text leaves the fixture's own file in place. That case has to stay first in the
    // table, because the ones after it overwrite the file.
    if (!c.written.empty()) write(install_ + L"\\setup.properties", "config.dir=" + c.written + "\n");
    Result r = run({"about"});
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    // Compares just as much of the message as the case states. For the cases that succeed the
    // expected text is empty, so for them the exit code is the whole check.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name << ": " << r.err;
  }
}

// A response file is UTF-8 text, with or without a byte order mark; UTF-16 is not read.
TEST_F(Agentcli, ResponseFileIsUtf8WithOrWithoutItsMark) {
  server_.route("GET", "/api/v1/remote", {FakeResponse{200, R"({"remoteManagementEnabled":false,"accessType":"VELMORA"})"}});
  server_.route("PUT", "/api/v1/remote", {FakeResponse{200, ""}});
  // The bytes C3 A4 are the letter "ä" in UTF-8, which puts something other than ASCII into the
  // password. A hexadecimal escape in C++ takes in as many hex digits as follow, and this one ends
  // where it should because "s" is not one; a letter from a to f there would need the literal to
  // be split.
  const std::string answers =
      "{\"remote_tunnel_enabled\":\"yes\",\"remote_tunnel_access_type\":\"password\","
      "\"remote_tunnel_password\":\"tunnelp\xC3\xA4ss\"}";
  const std::string file = narrowPath(root_ + L"\\answers.json");
  const std::wstring wide = L"\uFEFF" + widen(answers);  // UTF-16 as Notepad saves it, with its mark
  // Takes the UTF-16 units as raw bytes. The size is given explicitly because each ASCII character
  // brings a zero byte, at which a plain C string would end.
  const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  const FileCase cases[] = {
      {"UTF-8", answers, 0, ""},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + answers, 0, ""},
      {"UTF-16", utf16, 4,
       "Error parsing response file '" + file +
           "' ([json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value"},
  };
  for (const FileCase& c : cases) {
    write(root_ + L"\\answers.json", c.written);
    const std::size_t before = server_.requests().size();
    Result r = run({"--response", file, "remote_tunnel"});
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name << ": " << r.err;
    const Requests sent = requestsOf(server_.requests());
    if (c.code == 0) {
      // Two more requests: the question for the tunnel's present state and the change. This is an
      // ASSERT because the next check reads the last request, which must belong to this run. A
      // file that can't be parsed ends the command before either is sent, as the other branch
      // checks.
      ASSERT_EQ(sent.size(), before + 2) << c.name;
      EXPECT_EQ(std::get<2>(sent.back()),
                "{\"remoteManagementEnabled\":true,\"accessType\":\"CUSTOM\",\"password\":\"tunnelp\xC3\xA4ss\"}")
          << c.name;
    } else {
      EXPECT_EQ(sent.size(), before) << c.name;
    }
  }
}

TEST_F(Agentcli, OwnFileNameIsCheckedAndItsFolderIsTheDefaultInstallation) {
  server_.route("GET", "/api/v1/info", {jsonResponse(200, {{"Version", "7.1"}})});
  std::wstring upper = install_ + L"\\AGENTCLI.EXE";
  std::wstring other = install_ + L"\\other.exe";
  // The copies lie in the install folder, next to setup.properties, and are started without -d.
  // The second one can find the agent only by taking its own folder for the installation.
  // TearDown() deletes them with the other files there.
  ASSERT_TRUE(CopyFileW(agentcliExe().c_str(), upper.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(agentcliExe().c_str(), other.c_str(), FALSE));

  Result renamed = Child(other, {"about"}, "").wait();
  EXPECT_EQ(renamed.code, 1u);
  EXPECT_EQ(renamed.err, "Must be invoked as agentcli\n");

  Result upperCase = Child(upper, {"about"}, "").wait();
  EXPECT_EQ(upperCase.code, 0u) << upperCase.err;
  EXPECT_EQ(upperCase.out, "Version: 7.1\nBrand  : \nJava   : \n");
  // One request from two runs: the copy with another name stops before it sends anything, while
  // the name in capitals is accepted, so the comparison ignores case.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(Agentcli, HelpAndUsageErrors) {
  // Help can be asked for in the Windows form, goes to standard output and counts as success,
  // whereas the usage errors below leave standard output empty.
  Result help = run({"/?"});
  EXPECT_EQ(help.code, 0u);
  EXPECT_NE(help.out.find("show_remote_tunnel"), std::string::npos);
  EXPECT_EQ(help.err, "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    DWORD code;
    std::string errStart;
  } cases[] = {
      {"no command", {}, 1, "A subcommand is required\n"},
      {"an unknown command", {"frobnicate"}, 1, "A subcommand is required\n"},
      {"a command after --", {"--", "about"}, 1, "A subcommand is required\n"},
      {"an unknown option", {"--bogus", "about"}, 1, "The following argument was not expected: --bogus\n"},
      {"a word read as a Windows-style option", {"import", "now", "/data"}, 1,
       "The following argument was not expected: /data\n"},
      {"a missing response file", {"--response", "Z:\\no\\such\\answers.json", "backup"}, 4,
       "Error opening response file 'Z:\\no\\such\\answers.json' (open Z:\\no\\such\\answers.json: "},
  };
  // run() still puts "-d" and the folder in front, so the case "no command" is a command line with
  // an option and nothing after it.
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }
  EXPECT_TRUE(server_.requests().empty());
}

// A word after the command that begins with "/" is an option in the Windows form; after
// "--" directly behind the command it is an argument.
TEST_F(Agentcli, AnImportRootThatBeginsWithASlashFollowsADoubleDash) {
  routeTask("POST", "/api/v1/backups/import", "i1");
  // The date is the UTC form of the 03:04:05+02:00 in the arguments; each case adds its own root,
  // percent-encoded, at the end.
  const std::string sent = "/api/v1/backups/import?backupDate=2021-03-04T01%3A04%3A05Z&root=";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    DWORD code;
    std::string err;
    std::string root;  // as sent
  } cases[] = {
      {"root after the timestamp", {"import", "2021-03-04T03:04:05+02:00", "/data"}, 1,
       "The following argument was not expected: /data\n", ""},
      {"-- after the timestamp", {"import", "2021-03-04T03:04:05+02:00", "--", "/data"}, 1,
       "The following argument was not expected: /data\n", ""},
      {"-- after the command", {"import", "--", "2021-03-04T03:04:05+02:00", "/data"}, 0, "Import complete\n",
       "%2Fdata"},
      {"a Windows path", {"import", "2021-03-04T03:04:05+02:00", "\\data"}, 0, "Import complete\n", "%5Cdata"},
  };
  for (const Case& c : cases) {
    const std::size_t before = server_.requests().size();
    Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    const Requests requests = requestsOf(server_.requests());
    if (c.code == 0) {
      // The request that starts the import is the first one after `before`, followed by those for
      // the task's status and result. The ASSERT keeps the index valid if nothing was sent.
      ASSERT_GT(requests.size(), before) << c.name;
      EXPECT_EQ(requests[before], std::make_tuple(std::string("POST"), sent + c.root, std::string("{}"))) << c.name;
    } else {
      EXPECT_EQ(requests.size(), before) << c.name;
    }
  }
}

// The length rules' message is the program's own: its second number is the first length
// that is too long.
TEST_F(Agentcli, ALengthRuleRefusalNamesTheFirstLengthTooLong) {
  routeTask("POST", "/api/v1/account/reconnect", "r1");
  const std::string group(200, 'g');
  write(root_ + L"\\answers.json", R"({"group":")" + group + R"("})");
  // The file has no address, so that is asked for and answered from the input. The group comes
  // from the file and fails the rule, which ends the command: a value from the file is not asked
  // for again.
  Result file = run({"--response", narrowPath(root_ + L"\\answers.json"), "reconnect_account"}, "vault.example\n");
  EXPECT_EQ(file.code, 2u);
  EXPECT_EQ(file.err, "Response field 'group' failed validation: Must be between 2 and 200 characters\n");
  EXPECT_TRUE(server_.requests().empty());

  // At the keyboard the same value leads to the message and a repeat of the question, and "Sales"
  // is then accepted.
  Result typed = run({"reconnect_account"}, "vault.example\n" + group + "\nSales\n");
  EXPECT_EQ(typed.code, 2u);  // the input ends at the next prompt
  const std::string askedAgain = "Velmora Address: Backup Group: Must be between 2 and 200 characters\nBackup Group: ";
  // Only the start is compared, because the next prompt follows at once in the same output.
  EXPECT_EQ(typed.out.substr(0, askedAgain.size()), askedAgain);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Agentcli, OversizedAnswerIsNotRead) {
  // A body of 1 MiB with a repeat count of 17 makes an answer far beyond an ordinary one, without
  // the test holding it all in memory.
  FakeResponse big{200, std::string(1024 * 1024, 'x')};
  big.body_repeat = 17;
  server_.route("GET", "/api/v1/info", {big});
  Result r = run({"about"});
  EXPECT_EQ(r.code, 2u);
  // The message on failure is cut to 200 characters, so that an error text that did contain the
  // answer would not flood the test's output.
  EXPECT_EQ(r.err.rfind("Error reading client info (answer larger than", 0), 0u) << r.err.substr(0, 200);
}

// An answer whose connection closes before the length its header announces has arrived is
// only the start of the answer, however whole it looks: a cut task id would be polled as
// another task.
TEST_F(Agentcli, AnAnswerShorterThanItsContentLengthIsCutShort) {
  // The texts are chosen to look finished: {"Version":"7"} is valid JSON of 15 bytes announced as
  // 40, and "t1" is a usable id of 2 bytes announced as 4. Only the announced length gives them
  // away.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string method, path;
    int status;
    std::string body;
    int announced;
    std::string err;
  } cases[] = {
      {"a complete-looking answer", {"about"}, "GET", "/api/v1/info", 200, R"({"Version":"7"})", 40,
       "Error reading client info (the answer ended after 15 of its 40 bytes)\n"},
      {"a task id", {"backup"}, "POST", "/api/v1/backups", 201, "t1", 4,
       "Error reading backup (the answer ended after 2 of its 4 bytes)\n"},
  };
  for (const Case& c : cases) {
    FakeAgentServer agent;
    FakeResponse cut{c.status, c.body};
    cut.content_length = c.announced;
    agent.route(c.method, c.path, {cut});
    std::vector<std::string> args{"--url", agent.baseUrl()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args);
    EXPECT_EQ(r.code, 2u) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // A single request shows that the command stopped at the cut answer; for the backup it means
    // that no status of a task "t1" was asked for.
    EXPECT_EQ(agent.requests().size(), 1u) << c.name;
  }
}

}  // namespace

namespace {

// Nothing that changes anything is sent: create_account asks everything before its one
// request, remote_tunnel has only asked for the tunnel's state when its prompts begin.
TEST_F(Agentcli, EndOfInputAtAPromptEndsTheCommandBeforeAnyChangeIsSent) {
  // One answer for several questions: the second prompt is printed, then the input ends. The
  // prompts stand side by side because piped input is not echoed and brings no line break of its
  // own.
  Result r = run({"create_account"}, "vault.example\n");
  EXPECT_EQ(r.code, 2u);
  EXPECT_EQ(r.out, "Velmora Address: Backup Group: ");
  EXPECT_EQ(r.err, "EOF\n");
  EXPECT_TRUE(server_.requests().empty());

  server_.route("GET", "/api/v1/remote", {FakeResponse{200, R"({"remoteManagementEnabled":false,"accessType":"VELMORA"})"}});
  server_.route("PUT", "/api/v1/remote", {FakeResponse{200, ""}});
  Result tunnel = run({"remote_tunnel"}, "y\n");
  EXPECT_EQ(tunnel.code, 2u);
  EXPECT_EQ(tunnel.out, "Enable remote tunnel [y/N]: Access type (platform, password) [platform]: ");
  EXPECT_EQ(tunnel.err, "EOF\n");
  // The one request is the question for the present state, which comes before the first prompt.
  // The PUT is routed, so it would have succeeded, and been recorded, had it been sent.
  EXPECT_EQ(requestsOf(server_.requests()), (Requests{{"GET", "/api/v1/remote", ""}}));
}

}  // namespace

namespace {

// Works like narrowPath() but for any code page, to make input as a console with that code page
// would deliver it. Characters that the code page lacks are replaced rather than reported, so the
// caller has to choose text that fits.
std::string encodeIn(UINT codePage, const std::wstring& text) {
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TEST_F(Agentcli, RedirectsAreErrorAnswersAndTheBodyGoesNowhereElse) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string method, path;
    int status;
    const char* errStart;
  } cases[] = {
      {"307 to an account creation", {"create_account"}, "POST", "/api/v1/account/create", 307,
       "Error submitting create account (307 Temporary Redirect)"},
      {"302 to an account creation", {"create_account"}, "POST", "/api/v1/account/create", 302,
       "Error submitting create account (302 Found)"},
      {"307 to a reconnection", {"reconnect_account"}, "POST", "/api/v1/account/reconnect", 307,
       "Error submitting reconnect account (307 Temporary Redirect)"},
      {"302 to a question", {"about"}, "GET", "/api/v1/info", 302, "Error submitting client info (302 Found)"},
  };
  // One file serves the three commands. It holds answers that some of them never ask for, such as
  // "create_key" for a reconnection, and these do no harm.
  write(root_ + L"\\answers.json",
        R"({"velmora_address":"vault.example","group":"Sales","create_key":"S3cretCreateKey","account_name":"alice",)"
        R"("account_password":"S3cretPassword","encryption_key":"S3cretEncryption","restore_workspace":"no"})");
  for (const Case& c : cases) {
    FakeAgentServer agent, elsewhere;
    // The target of the redirect would accept the request, so a client that followed it would
    // leave a trace there and carry on with the "task id".
    elsewhere.route(c.method, c.path, {FakeResponse{201, "stolen"}});
    FakeResponse redirect{c.status, "moved"};
    redirect.headers["Location"] = elsewhere.baseUrl() + c.path;
    agent.route(c.method, c.path, {redirect});
    std::vector<std::string> args{"--url", agent.baseUrl(), "--response", narrowPath(root_ + L"\\answers.json")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = run(args);
    EXPECT_EQ(r.code, 2u) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(agent.requests().size(), 1u) << c.name;
    EXPECT_TRUE(elsewhere.requests().empty()) << c.name << ": " << elsewhere.requests().dump();
    // The secrets in the answer file share the beginning "S3cret", so a single search covers them
    // in both outputs.
    EXPECT_EQ((r.out + r.err).find("S3cret"), std::string::npos) << c.name;
  }
}

TEST_F(Agentcli, PipedAnswersInTheConsoleCodePageAreSentAsTypedOrRefused) {
  routeTask("POST", "/api/v1/account/create", "c1");
  // A console of its own starts with the OEM code page; without a console there is none
  // to convert from, and text that is not UTF-8 is refused.
  const UINT oem = GetOEMCP();
  const std::string password = encodeIn(oem, L"p\u00e4ssw\u00f6rd"), key = encodeIn(oem, L"schl\u00fcssel-\u00c4\u00d6\u00dc");
  // "pässwörd" has 8 letters and would take 10 bytes in UTF-8. If the machine's OEM code page
  // needs more than one byte for a letter, the test stops here, since its input would not be what
  // it is meant to be.
  ASSERT_EQ(password.size(), 8u);  // one byte a letter: not UTF-8
  const std::string typed = "vault.example\nSales\ncreatekey\nalice\n" + password + "\n" + password + "\n" + key +
                            "\n" + key + "\n";

  // The flag is the default of run(); it is named here because it is what sets this run apart from
  // the detached one below.
  Result converted = run({"create_account"}, typed, CREATE_NO_WINDOW);
  EXPECT_EQ(converted.code, 0u) << converted.err;
  Requests sent = requestsOf(server_.requests());
  ASSERT_FALSE(sent.empty());
  // The bytes of the OEM code page must arrive as UTF-8, where "ä" is C3 A4 and "ö" is C3 B6. The
  // request is the first one recorded; those for the task come after it.
  EXPECT_EQ(std::get<2>(sent[0]),
            "{\"serverName\":\"vault.example\",\"serverPort\":443,\"groupName\":\"Sales\",\"groupCreateKey\":\"createkey\","
            "\"accountName\":\"alice\",\"accountPassword\":\"p\xC3\xA4ssw\xC3\xB6rd\","
            "\"accountEncryptionKey\":\"schl\xC3\xBCssel-\xC3\x84\xC3\x96\xC3\x9C\"}");

  // A server of its own, so that an empty record speaks for the refused run alone; the fixture's
  // server already holds the requests of the run before.
  FakeAgentServer unused;
  Result refused = Child(agentcliExe(), withInstallDir({"--url", unused.baseUrl(), "create_account"}), typed,
                         DETACHED_PROCESS).wait();
  EXPECT_EQ(refused.code, 2u);
  EXPECT_EQ(refused.err, "Input is not UTF-8 text, and there is no console whose code page would say what it is\n");
  EXPECT_TRUE(unused.requests().empty());
}

// An agent that answers the account request with the request itself as the task id, and
// then fails the status request: the id is shown masked on standard error and in the
// diagnostic lines, while the status request still goes to the id as it came.
TEST_F(Agentcli, ATaskIdThatRepeatsTheSecretsIsShownMasked) {
  write(root_ + L"\\answers.json",
        R"({"velmora_address":"vault.example","group":"Sales","create_key":"S3cretGroupKey","account_name":"alice",)"
        R"("account_password":"S3cretPassword","encryption_key":"S3cretEncryption"})");
  // The exact body that agentcli sends for the answers above. It is used twice: as the task id the
  // agent gives back, and as the body expected in the record.
  const std::string sent =
      R"({"serverName":"vault.example","serverPort":443,"groupName":"Sales","groupCreateKey":"S3cretGroupKey",)"
      R"("accountName":"alice","accountPassword":"S3cretPassword","accountEncryptionKey":"S3cretEncryption"})";
  const std::string shown =
      R"({"serverName":"vault.example","serverPort":443,"groupName":"Sales","groupCreateKey":"********",)"
      R"("accountName":"alice","accountPassword":"********","accountEncryptionKey":"********"})";
  server_.route("POST", "/api/v1/account/create", {FakeResponse{201, sent}});
  for (bool verbose : {false, true}) {
    const std::size_t before = server_.requests().size();
    std::vector<std::string> args{"--response", narrowPath(root_ + L"\\answers.json"), "create_account"};
    if (verbose) args.push_back("-vvv");
    Result r = run(args);
    EXPECT_EQ(r.code, 2u) << verbose;
    // No route exists for the status of this id, so the server answers 404 and the error message
    // has to name the task. Each of the three secret values is replaced by eight asterisks,
    // whatever its length, and the other fields stay readable.
    EXPECT_EQ(r.err, "Error retrieving status of task " + shown + ": Error submitting task status (404 Not Found)\n");
    EXPECT_EQ((r.out + r.err).find("S3cret"), std::string::npos) << r.out << r.err;
    if (verbose) {
      // The address in a diagnostic line has the id percent-encoded: %7B is the brace, %22 the
      // quotation mark and %3A the colon. Just the harmless beginning is compared; the search for
      // "S3cret" above covers the rest.
      EXPECT_NE(r.out.find("[3] Getting " + server_.baseUrl() + "/api/v1/tasks/%7B%22serverName%22%3A%22vault.example%22"),
                std::string::npos)
          << r.out;
    }
    const Requests requests = requestsOf(server_.requests());
    ASSERT_EQ(requests.size(), before + 2) << verbose;
    EXPECT_EQ(std::get<2>(requests[before]), sent);
    const std::string& statusPath = std::get<1>(requests[before + 1]);
    // Masking is for display. Were it applied to the request as well, the agent would be asked
    // about a task it does not know.
    EXPECT_NE(statusPath.find("%22accountPassword%22%3A%22S3cretPassword%22"), std::string::npos) << statusPath;
  }
}

TEST_F(Agentcli, AnAnswerNested100000DeepIsABadAnswer) {
  // The brackets are balanced, so the text is valid JSON and just its depth can be the reason for
  // refusing it. A parser or printer that calls itself for each level could run out of stack here.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  server_.route("GET", "/api/v1/info", {FakeResponse{200, "{\"Version\":\"7\",\"x\":" + deep + "}"}});
  // With -vvv the answer also passes through the diagnostic output, which has to cope with the
  // depth as well as the command does.
  Result r = run({"about", "-vvv"});
  EXPECT_EQ(r.code, 2u);
  EXPECT_EQ(r.err, "Error unmarshalling client info (JSON nested deeper than 64 levels)\n");
}

TEST_F(Agentcli, BrokenResponseFilesAndAnswersNeverShowTheirSecrets) {
  // The "\n" puts a real line feed inside the JSON string, which JSON forbids. The parser stops
  // right behind the password, and the usual error text of the JSON library quotes what was read
  // last, so the message must give the position without that part.
  write(root_ + L"\\answers.json", "{\"account_password\": \"S3cretPassword\n\"}");
  Result file = run({"--response", narrowPath(root_ + L"\\answers.json"), "create_account"});
  EXPECT_EQ(file.code, 4u);
  EXPECT_NE(file.err.find("line 2, column 0"), std::string::npos) << file.err;
  EXPECT_EQ((file.out + file.err).find("S3cret"), std::string::npos) << file.err;

  // Here the string with the secret never ends, so the answer can't be masked by way of its parsed
  // fields; -vvv makes sure that the diagnostic lines are tested too.
  server_.route("GET", "/api/v1/remote", {FakeResponse{200, "{\"password\": \"S3cretTunnel"}});
  Result answer = run({"show_remote_tunnel", "-vvv"});
  EXPECT_EQ(answer.code, 2u);
  EXPECT_EQ(answer.err.rfind("Error unmarshalling remote tunnel info (", 0), 0u) << answer.err;
  EXPECT_EQ((answer.out + answer.err).find("S3cret"), std::string::npos) << answer.out << answer.err;
}

}  // namespace

namespace {

// agentcli built with request limits of 1 s to connect and 2 s for the answer.
std::wstring shortLimitsAgentcliExe() { return windowsPath(AGENTCLI_SHORT_LIMITS_EXE); }

struct TimedResult {
  Result result;
  ULONGLONG elapsedMs = 0;
};

// One way for an agent to get stuck: `arrange` sets up the fake agent before the command starts,
// and `limitMs` is the limit that is expected to end the command.
struct StuckAgentCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(FakeAgentServer&)> arrange;
  std::string err;  // "{agent}" stands for the agent's address
  ULONGLONG limitMs;
};

// Keeps the folders of the base fixture but runs the build with the short limits, each time
// against an agent that is passed in with --url.
class AgentcliWithShortLimits : public Agentcli {
 protected:
  // The time includes starting the program and collecting its output, so it can prove that a limit
  // was waited for, but an upper bound needs some slack.
  TimedResult runTimed(const FakeAgentServer& agent, const std::vector<std::string>& args) {
    std::vector<std::string> all{"--url", agent.baseUrl()};
    all.insert(all.end(), args.begin(), args.end());
    const ULONGLONG start = GetTickCount64();
    Result result = Child(shortLimitsAgentcliExe(), withInstallDir(all), "").wait();
    return {result, GetTickCount64() - start};
  }

  // Each case's command ends at its limit with exit code 2 and its message.
  void expectEachEndsAtItsLimit(const std::vector<StuckAgentCase>& cases) {
    for (const StuckAgentCase& c : cases) {
      FakeAgentServer agent;
      c.arrange(agent);
      TimedResult run = runTimed(agent, c.args);
      std::string err = c.err;
      // The port is known only now, so the address is put in here. The 7 is the length of
      // "{agent}", and each case's message has to contain that text once: without it, replace()
      // would throw, and a second one would stay as it is.
      err.replace(err.find("{agent}"), 7, agent.baseUrl());
      EXPECT_EQ(run.result.code, 2u) << c.name;
      EXPECT_EQ(run.result.err, err) << c.name;
      EXPECT_EQ(run.result.out, "") << c.name;
      // Starting the program under Wine takes part of the second beyond the limit.
      EXPECT_GE(run.elapsedMs, c.limitMs) << c.name;
      // The 2.5 s of slack are for starting the program. For a case with the limit of 1 s the
      // bound is 3.5 s.
      EXPECT_LT(run.elapsedMs, c.limitMs + 2500) << c.name;
    }
  }

  static FakeResponse hang() {
    FakeResponse response;
    response.action = "hang";
    return response;
  }
};

TEST_F(AgentcliWithShortLimits, AStuckAgentEndsTheRequestAtItsLimitWithExitCode2) {
  // Every byte comes well within the limit, the whole answer far past it.
  FakeResponse trickle = jsonResponse(200, {{"Version", "7.1"}});
  // A limit that began again with each byte received would never end this request in time, so the
  // case shows that the limit counts for the answer as a whole.
  trickle.action = "trickle";
  trickle.trickle_ms = 100;
  expectEachEndsAtItsLimit({
      {"accepts and never answers", {"about"},
       [](FakeAgentServer& agent) { agent.route("GET", "/api/v1/info", {hang()}); },
       "Error requesting client info (GET \"{agent}/api/v1/info\": no complete answer within 2 s)\n", 2000},
      {"never accepts", {"about"}, [](FakeAgentServer& agent) { agent.stallAccepts(); },
       "Error requesting client info (GET \"{agent}/api/v1/info\": no connection within 1 s)\n", 1000},
      {"answer trickles in", {"about"},
       [&](FakeAgentServer& agent) { agent.route("GET", "/api/v1/info", {trickle}); },
       "Error requesting client info (GET \"{agent}/api/v1/info\": no complete answer within 2 s)\n", 2000},
      {"a status that never comes", {"backup"},
       [](FakeAgentServer& agent) {
         // The backup itself starts at once and just the status request hangs. The message then
         // has two layers, the task and the request, and standard output stays empty because no
         // status has arrived.
         agent.route("POST", "/api/v1/backups", {FakeResponse{201, "t5"}});
         agent.route("GET", "/api/v1/tasks/t5/status", {hang()});
       },
       "Error retrieving status of task t5: Error requesting task status (GET \"{agent}/api/v1/tasks/t5/status\": "
       "no complete answer within 2 s)\n",
       2000},
      // The message names the address with the id's secrets masked; the request went to the id as it came.
      {"a status that never comes, of a task whose id repeats a password", {"backup"},
       [](FakeAgentServer& agent) {
         // The id is a small JSON text with a password in it. It appears twice in the message,
         // once plain and once within the address, where the eight asterisks are themselves
         // percent-encoded as %2A. The route below has the unmasked form, as that is what the
         // agent is sent.
         agent.route("POST", "/api/v1/backups", {FakeResponse{201, R"({"password":"S3cret"})"}});
         agent.route("GET", "/api/v1/tasks/%7B%22password%22%3A%22S3cret%22%7D/status", {hang()});
       },
       "Error retrieving status of task {\"password\":\"********\"}: Error requesting task status (GET "
       "\"{agent}/api/v1/tasks/%7B%22password%22%3A%22%2A%2A%2A%2A%2A%2A%2A%2A%22%7D/status\": "
       "no complete answer within 2 s)\n",
       2000},
  });
}

// A request that changes something may have reached the agent before it was given up, and
// the agent may carry it out still: after the message's usual start, a sentence says so, so
// that a script checks before it repeats the request. A question (GET, above) has none, and
// neither has a request whose connection never stood: nothing of it reached the agent.
TEST_F(AgentcliWithShortLimits, ACutRequestThatChangesSomethingMayStillBeCarriedOut) {
  const std::string mayStill = ". The agent may still carry out this request: check before repeating it.\n";
  const std::string answers = narrowPath(root_ + L"\\answers.json");
  // Answers for two commands in one file: the account fields for create_account and the tunnel
  // field for remote_tunnel. With these no prompt appears, so standard output stays empty as the
  // check of each case demands.
  write(root_ + L"\\answers.json",
        R"({"velmora_address":"vault.example","group":"Sales","create_key":"createkey","account_name":"alice",)"
        R"("account_password":"passw0rd","encryption_key":"encryption-key","remote_tunnel_enabled":"no"})");
  expectEachEndsAtItsLimit({
      {"a backup that never starts", {"backup"},
       [](FakeAgentServer& agent) { agent.route("POST", "/api/v1/backups", {hang()}); },
       "Error submitting backup (POST \"{agent}/api/v1/backups\": no complete answer within 2 s)" + mayStill, 2000},
      {"a backup whose connection never stands", {"backup"}, [](FakeAgentServer& agent) { agent.stallAccepts(); },
       "Error submitting backup (POST \"{agent}/api/v1/backups\": no connection within 1 s)\n", 1000},
      {"an account that may be created", {"--response", answers, "create_account"},
       [](FakeAgentServer& agent) { agent.route("POST", "/api/v1/account/create", {hang()}); },
       "Error submitting create account (POST \"{agent}/api/v1/account/create\": no complete answer within 2 s)" +
           mayStill,
       2000},
      {"a tunnel setting that may be changed", {"--response", answers, "remote_tunnel"},
       [](FakeAgentServer& agent) {
         // The question for the present state has to be answered, as the command would otherwise
         // be stuck there and never reach the PUT that this case is about.
         agent.route("GET", "/api/v1/remote", {FakeResponse{200, R"({"remoteManagementEnabled":false})"}});
         agent.route("PUT", "/api/v1/remote", {hang()});
       },
       "Error putting remote tunnel info (PUT \"{agent}/api/v1/remote\": no complete answer within 2 s)" + mayStill,
       2000},
  });
}

TEST_F(AgentcliWithShortLimits, RefusedAndSlowButTimelyRequestsAreNotCutShort) {
  // The short limits must not change how a refusal is reported: it is still exit code 5 with its
  // own message, not a connection that took too long.
  FakeAgentServer gone;
  gone.refuse();
  TimedResult refused = runTimed(gone, {"backup"});
  EXPECT_EQ(refused.result.code, 5u);
  EXPECT_EQ(refused.result.err, "Service not running\n");

  // Each answer takes longer than the limit to connect and less than the one for the
  // answer; the task as a whole takes longer than both.
  auto slow = [](FakeResponse response) {
    // 1300 ms lies between the two limits of this build, 1 s to connect and 2 s for the answer. If
    // the time for an answer were counted against the limit for connecting, each request would
    // fail.
    response.delay_ms = 1300;
    return response;
  };
  auto active = [](const char* text) {
    return jsonResponse(200, {{"type", "Active"}, {"Value", {{"StatusString", text}, {"AllProgress", {{"Message", ""}}}}}});
  };
  FakeAgentServer agent;
  agent.route("POST", "/api/v1/backups", {slow(FakeResponse{201, "t6"})});
  agent.route("GET", "/api/v1/tasks/t6/status",
              {slow(active("Scanning")), slow(active("Copying")), slow(jsonResponse(200, {{"type", "Completed"}}))});
  agent.route("GET", "/api/v1/tasks/t6/result", {slow(jsonResponse(200, {{"Error", nullptr}}))});
  TimedResult backup = runTimed(agent, {"backup"});
  EXPECT_EQ(backup.result.code, 0u) << backup.result.err;
  EXPECT_EQ(backup.result.err, "Backup complete\n");
  EXPECT_EQ(backup.result.out, "\r\rScanning\r        \rCopying\r       \r");
  // Five requests, one to start, three for the status and one for the result, take at least 6.5 s
  // together. That the command still succeeds shows that the limits apply to each request and not
  // to the task.
  EXPECT_GE(backup.elapsedMs, 5 * 1300u);
  EXPECT_EQ(agent.requests().size(), 5u);
}

}  // namespace
