// agentsvc as the Service Control Manager runs it: installed, started with arguments,
// stopped and removed, hosting the fake Java VM.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <thread>

#include "install_tree.h"

namespace {

using fakejvm::InstallTree;

struct ScHandleCloser {
  using pointer = SC_HANDLE;
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ScHandle = std::unique_ptr<SC_HANDLE__, ScHandleCloser>;

struct Outcome {
  DWORD exitCode = 0;
  std::string output;
};

// A child with its standard output in a pipe and `input` waiting on its standard input;
// the command line is UTF-8. With `inputOpen` the standard input stays open for type().
class Child {
public:
  Child(const std::string& commandLine, const std::string& input = "", bool inputOpen = false) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, inRead, inWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&inRead, &inWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    DWORD written = 0;
    if (!input.empty()) WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    if (inputOpen) {
      in_ = inWrite;
    } else {
      CloseHandle(inWrite);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    std::wstring line = fakejvm::wide(commandLine);
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    CloseHandle(outWrite);
    CloseHandle(inRead);
    out_ = outRead;
    if (started_) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    }
  }
  ~Child() {
    if (process_) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
    }
    CloseHandle(out_);
    if (in_) CloseHandle(in_);
  }

  // Writes to the open standard input, as a key typed in the console.
  void type(const std::string& keys) {
    DWORD written = 0;
    ASSERT_NE(in_, nullptr);
    WriteFile(in_, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
  }

  bool running() const { return started_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

  // Reads what is there without waiting.
  const std::string& output() {
    DWORD available = 0;
    while (PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(out_, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
      // Standard output is in text mode: compare the lines the program wrote.
      for (DWORD i = 0; i < got; ++i)
        if (buffer[i] != '\r') output_ += buffer[i];
    }
    return output_;
  }

  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      Sleep(50);
    }
    return true;
  }

  Outcome finish(DWORD timeoutMs = 30000) {
    Outcome outcome;
    EXPECT_TRUE(started_);
    if (!started_) return outcome;
    const auto end = GetTickCount64() + timeoutMs;
    while (WaitForSingleObject(process_, 50) == WAIT_TIMEOUT && GetTickCount64() < end) output();
    output();
    EXPECT_TRUE(GetExitCodeProcess(process_, &outcome.exitCode));
    outcome.output = output_;
    return outcome;
  }

private:
  bool started_ = false;
  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  HANDLE in_ = nullptr;
  std::string output_;
};

void deleteService(const std::string& name) {
  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ScHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
  if (service) {
    SERVICE_STATUS status;
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    DeleteService(service.get());
  }
}

// An installed agent in a fresh folder (named after `folder`, UTF-8), with a service
// name of its own.
class Installation {
public:
  explicit Installation(const std::string& jvmArgs = "", bool withRuntime = true,
                        const std::string& folder = "service")
      : tree_(folder), jvmArgs_(jvmArgs) {
    static int made = 0;
    name_ = "AgentSvcE2E-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
    display_ = "Agent Service Test " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made);
    tree_.copyFile(fakejvm::windowsPathOf(AGENTSVC_EXE), "agentsvc.exe");
    if (withRuntime) tree_.addRuntime();
    tree_.addJars({"agent.jar"});
    tree_.writeFile("brand\\brand.properties", "brandLongName=" + display_ + "\n");
    writeServiceProperties();
  }
  ~Installation() {
    deleteService(name_);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE,
                  ("SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + name_).c_str());
  }

  // service.properties with the service name, the record option and `moreLines`.
  void writeServiceProperties(const std::string& moreLines = "") const {
    tree_.writeFile("service.properties", "service.name=" + name_ + "\njvm.args=" + tree_.recordOption() + " " +
                                              jvmArgs_ + "\n" + moreLines);
  }

  // The names the installation's files now give the service, for the checks and the cleanup.
  void expectNames(const std::string& name, const std::string& display) {
    name_ = name;
    display_ = display;
  }

  std::string program() const { return tree_.path("agentsvc.exe"); }
  Outcome run(const std::string& arguments, const std::string& input = "") {
    return Child("\"" + program() + "\" " + arguments, input).finish();
  }

  ScHandle openService() const {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    return ScHandle(OpenServiceA(manager.get(), name_.c_str(), SERVICE_ALL_ACCESS));
  }

  // Waits until the service reports `state`; false after the time-out.
  bool waitForState(DWORD state, DWORD timeoutMs = 20000) const {
    ScHandle service = openService();
    const auto end = GetTickCount64() + timeoutMs;
    SERVICE_STATUS status{};
    while (GetTickCount64() < end) {
      if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == state) return true;
      Sleep(50);
    }
    return false;
  }

  bool start(std::vector<const char*> arguments) const {
    ScHandle service = openService();
    return StartServiceA(service.get(), static_cast<DWORD>(arguments.size()), arguments.data()) != FALSE;
  }

  std::vector<std::string> record() const { return tree_.recordLines(); }
  std::string log() const { return fakejvm::readWholeFile(tree_.path("agentsvc.exe.log")); }
  // Waits until the log holds `text`; false after the time-out. A line written after a
  // state report (the service logs that it told the Service Control Manager) may still be
  // on its way when the test sees that state.
  bool waitForLog(const std::string& text, DWORD timeoutMs = 20000) const {
    const auto end = GetTickCount64() + timeoutMs;
    while (log().find(text) == std::string::npos) {
      if (GetTickCount64() >= end) return false;
      Sleep(50);
    }
    return true;
  }
  const InstallTree& tree() const { return tree_; }
  const std::string& name() const { return name_; }
  const std::string& display() const { return display_; }

private:
  InstallTree tree_;
  std::string jvmArgs_;
  std::string name_;
  std::string display_;
};

std::vector<std::string> valuesOf(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

long countOf(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

TEST(AgentService, InstallsRunsStopsAndUninstalls) {
  Installation agent;
  Outcome installed = agent.run("-install");
  EXPECT_EQ(installed.exitCode, 0u);
  EXPECT_EQ(installed.output, agent.display() + " installed.\n");

  {
    ScHandle service = agent.openService();
    ASSERT_TRUE(service);
    DWORD size = 0;
    QueryServiceConfigA(service.get(), nullptr, 0, &size);
    std::vector<char> buffer(size);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(service.get(), config, size, &size));
    EXPECT_EQ(std::string(config->lpBinaryPathName), "\"" + agent.program() + "\" -start");
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(std::string(config->lpDisplayName), agent.display());
    EXPECT_EQ(std::string(config->lpServiceStartName ? config->lpServiceStartName : "LocalSystem"), "LocalSystem");
  }

  Outcome again = agent.run("-install");
  EXPECT_EQ(again.exitCode, 1u);
  EXPECT_TRUE(std::regex_match(again.output, std::regex("CreateService failed - .+ \\(0x431\\)\n"))) << again.output;

  ASSERT_TRUE(agent.start({"-trace"}));
  ASSERT_TRUE(agent.waitForState(SERVICE_RUNNING));
  std::vector<std::string> record = agent.record();
  EXPECT_EQ(countOf(record, "main"), 1);
  EXPECT_EQ(valuesOf(record, "main-arg "), (std::vector<std::string>{agent.name(), "-trace"}));

  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(agent.openService().get(), SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(agent.waitForState(SERVICE_STOPPED));
  record = agent.record();
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[record.size() - 2], "stop");
  EXPECT_EQ(record.back(), "destroy");

  // Every log line has the date, the time, the level and the text; "-trace" raised the level.
  const std::string log = agent.log();
  const std::regex line("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (Error|Message|Debug|Trace): .*");
  std::size_t start = 0, lines = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    std::string text = log.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
  EXPECT_GT(lines, 5u);
  EXPECT_NE(log.find(" Message: Backup service wrapper started"), std::string::npos);
  EXPECT_NE(log.find(" Trace: Waiting for stop event..."), std::string::npos);
  EXPECT_NE(log.find(" Trace: Calling invoker stop"), std::string::npos);

  Outcome removed = agent.run("-uninstall");
  EXPECT_EQ(removed.exitCode, 0u);
  EXPECT_EQ(removed.output, agent.display() + " removed.\n");
  EXPECT_FALSE(agent.openService());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST(AgentService, InstallTakesItsNamesFromTheInstallationsFiles) {
  struct Case {
    const char* what;
    bool defaults;  // else: a configuration folder of its own names the service
  };
  for (const Case c : {Case{"defaults", true}, Case{"configuration folder", false}}) {
    Installation agent;
    const std::string unique = std::to_string(GetCurrentProcessId());
    const auto& tree = agent.tree();
    if (c.defaults) {
      DeleteFileA(tree.path("brand\\brand.properties").c_str());
      tree.writeFile("service.properties", "main-class=com.tobrin.agentservice.Start\n");
      agent.expectNames("VantrelPro-Qor", "Vantrel Pro Qor");
    } else {
      tree.writeFile("setup.properties", "config.dir=" + tree.path("cfg") + "\n");
      tree.writeFile("cfg\\service.properties", "service.name=CfgNamed-" + unique + "\n");
      tree.writeFile("cfg\\custombrand.properties", "brandLongName=Custom Brand " + unique + "\n");
      agent.expectNames("CfgNamed-" + unique, "Custom Brand " + unique);
    }
    const Outcome installed = agent.run("-install");
    EXPECT_EQ(installed.exitCode, 0u) << c.what;
    EXPECT_EQ(installed.output, agent.display() + " installed.\n") << c.what;
    ScHandle service = agent.openService();
    ASSERT_TRUE(service) << c.what;
    char display[512];
    DWORD size = sizeof display;
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ASSERT_TRUE(GetServiceDisplayNameA(manager.get(), agent.name().c_str(), display, &size)) << c.what;
    EXPECT_EQ(std::string(display), agent.display()) << c.what;
    const Outcome removed = agent.run("-remove");
    EXPECT_EQ(removed.exitCode, 0u) << c.what;
    EXPECT_EQ(removed.output, agent.display() + " removed.\n") << c.what;
  }
}

TEST(AgentService, WithoutTraceTheLogKeepsToMessages) {
  Installation agent;
  {
    const Outcome installed = agent.run("-install");
    ASSERT_EQ(installed.exitCode, 0u) << installed.output;
  }
  ASSERT_TRUE(agent.start({}));
  ASSERT_TRUE(agent.waitForState(SERVICE_RUNNING));
  SERVICE_STATUS status;
  ControlService(agent.openService().get(), SERVICE_CONTROL_STOP, &status);
  ASSERT_TRUE(agent.waitForState(SERVICE_STOPPED));
  const std::string log = agent.log();
  EXPECT_NE(log.find(" Message: Backup service wrapper started"), std::string::npos);
  EXPECT_EQ(log.find(" Trace: "), std::string::npos);
  EXPECT_EQ(log.find(" Debug: "), std::string::npos);
}

TEST(AgentService, TheCoresOwnNoticeStopsTheService) {
  Installation agent("-Dfake.jvm.notify=hook -Dfake.jvm.notify.delay=300");
  {
    const Outcome installed = agent.run("-install");
    ASSERT_EQ(installed.exitCode, 0u) << installed.output;
  }
  ASSERT_TRUE(agent.start({"-trace"}));
  ASSERT_TRUE(agent.waitForState(SERVICE_STOPPED));
  const auto record = agent.record();
  EXPECT_EQ(valuesOf(record, "notify ").size(), 1u);
  EXPECT_EQ(valuesOf(record, "hook "), valuesOf(record, "notify "));
  EXPECT_TRUE(agent.waitForLog(" Trace: SCM notified of state STOPPED")) << agent.log();
}

// A VM that cannot be had ends the service with 1066 and code 2, the log saying why; a
// jvm.dll that cannot be loaded, with the system's error code and text.
TEST(AgentService, AFailingVmEndsTheServiceWithAServiceSpecificError) {
  struct Case {
    const char* what;
    std::string jvmArgs;
    bool loadable;
    std::string logged;  // how the log's Error line begins after " Error: "
  };
  const Case cases[] = {
      {"the VM is not created", "-Dfake.jvm.fail=create", true, "Could not create java VM"},
      {"jvm.dll cannot be loaded", "", false, "Could not load JVM dll functions: {jvm}: error 193 (0xc1): "},
  };
  for (const Case& c : cases) {
    Installation agent(c.jvmArgs);
    const std::string jvm = agent.tree().path("zvjre\\jre1.8.0_202\\bin\\server\\jvm.dll");
    if (!c.loadable) agent.tree().writeFile("zvjre\\jre1.8.0_202\\bin\\server\\jvm.dll", "not a library");
    std::string logged = c.logged;
    if (const auto at = logged.find("{jvm}"); at != std::string::npos) logged.replace(at, 5, jvm);
    {
      const Outcome installed = agent.run("-install");
      ASSERT_EQ(installed.exitCode, 0u) << installed.output;
    }
    ASSERT_TRUE(agent.start({})) << c.what;
    ASSERT_TRUE(agent.waitForState(SERVICE_STOPPED)) << c.what;
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(agent.openService().get(), &status));
    EXPECT_EQ(status.dwWin32ExitCode, 1066u) << c.what;
    EXPECT_EQ(status.dwServiceSpecificExitCode, 2u) << c.what;
    const std::string log = agent.log();
    const std::size_t at = log.find(" Error: ");
    ASSERT_NE(at, std::string::npos) << c.what << ": " << log;
    const std::string line = log.substr(at + 8, log.find('\n', at) - at - 8);
    std::printf("%s: state %lu, Win32 exit code %lu, service-specific %lu; log: Error: %s\n", c.what,
                status.dwCurrentState, status.dwWin32ExitCode, status.dwServiceSpecificExitCode, line.c_str());
    EXPECT_EQ(line.rfind(logged, 0), 0u) << c.what << ": " << log;
  }
}

TEST(AgentService, RemovingARunningServiceStopsItFirst) {
  Installation agent;
  {
    const Outcome installed = agent.run("-install");
    ASSERT_EQ(installed.exitCode, 0u) << installed.output;
  }
  ASSERT_TRUE(agent.start({}));
  ASSERT_TRUE(agent.waitForState(SERVICE_RUNNING));
  Outcome removed = agent.run("/REMOVE");
  EXPECT_EQ(removed.exitCode, 0u);
  const std::string d = agent.display();
  EXPECT_TRUE(std::regex_match(removed.output, std::regex("Stopping " + d + "\\.\\.*\n" + d + " stopped\\.\n" + d +
                                                          " removed\\.\n")))
      << removed.output;
  EXPECT_FALSE(agent.openService());
  EXPECT_EQ(agent.record().back(), "destroy");
}

TEST(AgentService, InstallAndUninstallFailuresEndWithAnError) {
  Installation agent;
  Outcome removed = agent.run("-uninstall");
  EXPECT_EQ(removed.exitCode, 1u);
  EXPECT_TRUE(std::regex_match(removed.output, std::regex("OpenService failed - .+ \\(0x424\\)\n"))) << removed.output;
}

TEST(AgentService, StartedFromAConsoleItReportsToTheEventLogAndFails) {
  Installation agent;
  const ULONGLONG start = GetTickCount64();
  Outcome started = agent.run("-start");
  // The dispatcher gives up by itself: Wine waits up to the 10 s default of the control pipe
  // of the service it started last (or not at all when that service has ended).
  EXPECT_LT(GetTickCount64() - start, 20000u);
  EXPECT_EQ(started.exitCode, 1u) << started.output;
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + agent.name();
  char messageFile[1024] = {};
  DWORD size = sizeof messageFile;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "EventMessageFile", RRF_RT_REG_SZ, nullptr, messageFile,
                         &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(messageFile), agent.tree().path("XEventMessage.dll"));
  DWORD types = 0;
  size = sizeof types;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "TypesSupported", RRF_RT_REG_DWORD, nullptr, &types, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(types, 31u);
}

TEST(AgentService, DebugModeRunsTheCoreInTheConsole) {
  Installation agent;
  Child debug("\"" + agent.program() + "\" -debug extra");
  ASSERT_TRUE(debug.waitForOutput("Service started, press Control-C to exit...\n")) << debug.output();
  const auto record = agent.record();
  EXPECT_EQ(valuesOf(record, "main-arg "), (std::vector<std::string>{agent.program(), "-debug", "extra"}));
  EXPECT_EQ(countOf(record, "stop"), 0);
  EXPECT_TRUE(valuesOf(record, "hook ").empty());
  EXPECT_NE(debug.output().find("VM arguments:\n-Djava.class.path=" + agent.tree().path("lib\\agent.jar") + "\n"),
            std::string::npos);
}

// After "Invoker failed" it reads one character: a console waits for Enter (see
// DebugModeInAnIncompleteInstallationShowsHowFarItGot, whose input stays open), while input
// redirected from a pipe that has ended, or that holds a character already, does not wait.
TEST(AgentService, DebugModeWithoutARuntimeDoesNotWaitWhenItsInputIsRedirected) {
  Installation agent("", false);
  for (const char* input : {"", "x"}) {
    const ULONGLONG start = GetTickCount64();
    Outcome debug = agent.run("-debug", input);
    EXPECT_EQ(debug.exitCode, 1u) << "input \"" << input << "\"";
    EXPECT_NE(debug.output.find("Invoker failed\n"), std::string::npos) << debug.output;
    // Well below the 30 s after which run() gives up on a program that waits.
    EXPECT_LT(GetTickCount64() - start, 15000u) << "input \"" << input << "\"";
  }
}

TEST(AgentService, ModesWithoutAnythingToRun) {
  Installation agent;
  const std::string usage = "Invalid arguments\nusage:\n\tagentsvc -[install|uninstall|debug]\n";
  // A command line that asks for no mode is an error, so that "agentsvc --install && ..."
  // stops there; the verse is the one mode that succeeds without doing anything.
  struct Case {
    const char* arguments;
    bool verse;
    DWORD exitCode;
  } cases[] = {{"", false, 1},      {"install", false, 1},   {"--install", false, 1}, {"/?", false, 1},
               {"-?", false, 1},    {"-installx", false, 1}, {"-", false, 1},         {"/ install", false, 1},
               {"-nostalgia", true, 0}};
  for (const Case& c : cases) {
    Outcome outcome = agent.run(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments;
    if (!c.verse) {
      EXPECT_EQ(outcome.output, usage) << c.arguments;
    } else {
      // Three stanzas of four lines, separated by empty lines.
      EXPECT_TRUE(std::regex_match(outcome.output, std::regex("((.+\n){4}\n){2}(.+\n){4}"))) << outcome.output;
    }
  }
  EXPECT_EQ(fakejvm::readWholeFile(agent.tree().path("agentsvc.exe.log")), "");  // "-nostalgia" opens no log
}

}  // namespace

namespace {

using fakejvm::pathNamedBy;

std::string hexOf(const std::string& bytes) {
  std::string hex;
  char digits[4];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x ", byte);
    hex += digits;
  }
  return hex;
}

// A path as an "A" call gives it back: each character outside the ANSI code page
// becomes its look-alike. Empty when that is the path itself or no valid path (a
// character without a look-alike becomes "?").
std::string lookAlikeOf(const std::string& path) {
  const std::wstring wide = fakejvm::wide(path);
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
  std::string ansi(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), length, nullptr, nullptr);
  std::wstring back(ansi.size(), L'\0');
  back.resize(MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), back.data(),
                                  static_cast<int>(back.size())));
  const std::string alike = fakejvm::utf8(back);
  return alike == path || alike.find('?') != std::string::npos ? std::string() : alike;
}

TEST(AgentService, AFolderNamedOutsideTheAnsiCodePageIsUsedAsNamedNotItsLookAlike) {
  // Greek: its look-alike "Omega-..." is a valid folder that anyone may create beside it;
  // Cyrillic: no look-alike at all.
  for (const std::string folder : {"\xCE\xA9mega", "\xD0\xA1\xD0\xBB\xD1\x83\xD0\xB6\xD0\xB1\xD0\xB0"}) {
    Installation agent("", true, folder);
    const std::string decoyRoot = lookAlikeOf(agent.tree().root());
    const std::string decoyName = "Decoy-" + std::to_string(GetCurrentProcessId());
    std::optional<fakejvm::InstallTree> decoy;
    if (!decoyRoot.empty()) {
      decoy.emplace(fakejvm::InstallTree::At{decoyRoot});
      decoy->addRuntime();
      decoy->addJars({"decoy.jar"});
      decoy->writeFile("brand\\brand.properties", "brandLongName=Decoy Brand\n");
      decoy->writeFile("service.properties", "service.name=" + decoyName + "\njvm.args=" + decoy->recordOption() + "\n");
    }
    EXPECT_EQ(!decoyRoot.empty(), folder[0] == '\xCE') << decoyRoot;

    const Outcome installed = agent.run("-install");
    EXPECT_EQ(installed.output, agent.display() + " installed.\n") << folder;
    {
      ScHandle service = agent.openService();
      ASSERT_TRUE(service) << folder;
      DWORD size = 0;
      QueryServiceConfigW(service.get(), nullptr, 0, &size);
      std::vector<char> buffer(size);
      auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
      ASSERT_TRUE(QueryServiceConfigW(service.get(), config, size, &size)) << folder;
      EXPECT_EQ(fakejvm::utf8(config->lpBinaryPathName), "\"" + agent.program() + "\" -start") << folder;
    }
    ASSERT_TRUE(agent.start({}));
    ASSERT_TRUE(agent.waitForState(SERVICE_RUNNING)) << folder;
    SERVICE_STATUS status;
    ControlService(agent.openService().get(), SERVICE_CONTROL_STOP, &status);
    ASSERT_TRUE(agent.waitForState(SERVICE_STOPPED)) << folder;
    EXPECT_EQ(valuesOf(agent.record(), "main-arg "), std::vector<std::string>{agent.name()}) << folder;

    {
      Child debug("\"" + agent.program() + "\" -debug");
      EXPECT_TRUE(debug.waitForOutput("Service started, press Control-C to exit...\n")) << debug.output();
      const auto mainArgs = valuesOf(agent.record(), "main-arg ");
      ASSERT_EQ(mainArgs.size(), 3u) << folder;
      EXPECT_EQ(mainArgs[0], agent.name()) << folder;
      EXPECT_EQ(pathNamedBy(mainArgs[1]), agent.program()) << folder;
      EXPECT_EQ(mainArgs[2], "-debug") << folder;
      const auto classPath = valuesOf(agent.record(), "option -Djava.class.path=");
      ASSERT_EQ(classPath.size(), 2u) << folder;
      EXPECT_EQ(pathNamedBy(classPath.back()), agent.tree().path("lib\\agent.jar")) << folder;
      // The name from which a real VM works out its home names the runtime, not the look-alike.
      const auto vmNames = valuesOf(agent.record(), "module-ansi ");
      ASSERT_EQ(vmNames.size(), 2u) << folder;
      for (const std::string& name : vmNames) {
        std::printf("%s: GetModuleFileNameA of jvm.dll gives %s\n", agent.tree().root().c_str(),
                    fakejvm::utf8(fakejvm::fromAnsi(name)).c_str());
        EXPECT_EQ(pathNamedBy(name), agent.tree().path("zvjre\\jre1.8.0_202\\bin\\server\\jvm.dll")) << folder;
      }
    }
    EXPECT_NE(agent.log().find(" Message: Backup service wrapper started"), std::string::npos) << folder;
    EXPECT_EQ(agent.run("-uninstall").output, agent.display() + " removed.\n") << folder;
    if (decoy) {
      EXPECT_TRUE(decoy->recordLines().empty()) << folder;
      EXPECT_EQ(fakejvm::readWholeFile(decoy->path("agentsvc.exe.log")), "") << folder;
      deleteService(decoyName);
    }
  }
}

TEST(AgentService, DebugModeKeepsAUnicodePathEntryAndAddsTheRuntimeOnce) {
  Installation agent;
  std::wstring saved(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  saved.resize(GetEnvironmentVariableW(L"PATH", saved.data(), static_cast<DWORD>(saved.size())));
  const std::wstring path = saved + L";C:\\\u03A9-tools;D:\\\u0416";
  // The child inherits the environment as it is when it starts.
  SetEnvironmentVariableW(L"PATH", path.c_str());
  Child debug("\"" + agent.program() + "\" -debug");
  SetEnvironmentVariableW(L"PATH", saved.c_str());
  ASSERT_TRUE(debug.waitForOutput("Service started, press Control-C to exit...\n")) << debug.output();
  EXPECT_EQ(valuesOf(agent.record(), "path "),
            std::vector<std::string>{fakejvm::utf8(path) + ";" + agent.tree().path("zvjre\\jre1.8.0_202\\bin")});
}

// What "-debug" shows in the console when the installation is incomplete: only the line of
// the jar search, or that line, the runtime search's failure and "Invoker failed", after
// which it waits for a key. Either way the exit code is 1.
TEST(AgentService, DebugModeInAnIncompleteInstallationShowsHowFarItGot) {
  struct Case {
    const char* what;
    bool withLib, withRuntime;
    std::string console;  // what follows the jar search's line
    bool waitsForAKey;
    const char* logged;
  };
  const Case cases[] = {
      {"no lib folder", false, true, "", false,
       " Error: Could not search for jars in lib folder. The system reported error code 3"},
      {"no Java runtime", true, false,
       "Could not find a valid JVM to use: Java container directory not found: {root}zvjre\nInvoker failed\n", true,
       " Error: Java container directory not found: {root}zvjre"},
  };
  for (const Case& c : cases) {
    Installation agent("", c.withRuntime);
    const auto& tree = agent.tree();
    if (!c.withLib) {
      DeleteFileW(tree.widePath("lib\\agent.jar").c_str());
      RemoveDirectoryW(tree.widePath("lib").c_str());
    }
    auto withRoot = [&](std::string text) {
      if (const auto at = text.find("{root}"); at != std::string::npos) text.replace(at, 6, tree.root());
      return text;
    };
    const std::string expected =
        "Adding application jars to classpath: " + tree.path("lib\\*.jar") + "\n" + withRoot(c.console);
    Child debug("\"" + agent.program() + "\" -debug", "", true);
    if (c.waitsForAKey) {
      ASSERT_TRUE(debug.waitForOutput("Invoker failed\n")) << c.what << ": " << debug.output();
      Sleep(500);
      EXPECT_TRUE(debug.running()) << c.what;
      debug.type("\n");
    }
    const Outcome outcome = debug.finish();
    EXPECT_EQ(outcome.exitCode, 1u) << c.what;
    EXPECT_EQ(outcome.output, expected) << c.what;
    EXPECT_NE(agent.log().find(withRoot(c.logged)), std::string::npos) << c.what << ": " << agent.log();
  }
}

// A start that fails before the Java core runs ends with 1066 and a code of its own, so that
// the Service Control Manager's recovery actions fire and "sc query" shows a failure.
TEST(AgentService, AFailedPreparationEndsTheServiceWithAServiceSpecificErrorOfItsOwn) {
  struct Case {
    const char* what;
    DWORD specific;
    const char* logged;
  };
  const Case cases[] = {
      {"no lib folder", 3, " Error: Could not search for jars in lib folder. The system reported error code 3"},
      {"working folder missing", 4, " Error: Could not set working dir: C:\\no-such-folder"},
  };
  for (const Case& c : cases) {
    Installation agent;
    if (c.specific == 3) {
      DeleteFileW(agent.tree().widePath("lib\\agent.jar").c_str());
      RemoveDirectoryW(agent.tree().widePath("lib").c_str());
    } else {
      agent.writeServiceProperties("working-dir=C:\\no-such-folder\n");
    }
    {
      const Outcome installed = agent.run("-install");
      ASSERT_EQ(installed.exitCode, 0u) << installed.output;
    }
    // The service stops before it ever reports a start, so the start itself may be
    // reported as failed: what counts is how it stopped.
    agent.start({});
    EXPECT_TRUE(agent.waitForLog(c.logged)) << c.what << ": " << agent.log();
    ASSERT_TRUE(agent.waitForState(SERVICE_STOPPED)) << c.what;
    SERVICE_STATUS status{};
    for (int i = 0; i < 100; ++i) {  // the process reports its end just after the log line
      ASSERT_TRUE(QueryServiceStatus(agent.openService().get(), &status));
      if (status.dwWin32ExitCode == 1066u) break;
      Sleep(50);
    }
    std::printf("%s: state %lu, Win32 exit code %lu, service-specific %lu\n", c.what, status.dwCurrentState,
                status.dwWin32ExitCode, status.dwServiceSpecificExitCode);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << c.what;
    EXPECT_EQ(status.dwWin32ExitCode, 1066u) << c.what;
    EXPECT_EQ(status.dwServiceSpecificExitCode, c.specific) << c.what;
    EXPECT_TRUE(agent.record().empty()) << c.what;
  }
}

// The Java VM reads its options, and String(byte[]) the bytes of main's arguments, in the
// ANSI code page, and finds its home by GetModuleFileNameA of jvm.dll: a folder whose name the
// code page holds reaches it as named, in that code page; one whose name it cannot hold, or
// that holds the ";" that separates the paths of a list, by its short name (plain ASCII), the
// long one logged. The runtime's bin folder joins PATH in the same form.
TEST(AgentService, TheVmReceivesPathsAndArgumentsInTheAnsiCodePage) {
  const std::wstring inside = fakejvm::letterInsideTheCodePage();
  const std::wstring outside = fakejvm::letterOutsideTheCodePage();
  std::printf("ANSI code page %u\n", GetACP());
  struct Case {
    std::wstring folder;
    bool asNamed;
  };
  std::vector<Case> cases{{L"Sicherung;2", false}};
  if (!inside.empty()) cases.push_back({L"Sicherung-" + inside, true});
  if (!outside.empty()) cases.push_back({L"Sicherung-" + outside, false});
  for (const Case& c : cases) {
    Installation agent("", true, fakejvm::utf8(c.folder));
    const auto& tree = agent.tree();
    // A jar whose own name cannot serve as it is goes by its own short name.
    const std::string otherJar = "tools-" + fakejvm::utf8(outside.empty() ? L"x" : outside) + ".jar";
    const std::string cutJar = "plugin;2.jar";
    tree.addJars({otherJar, cutJar});
    Child debug("\"" + agent.program() + "\" -debug");
    ASSERT_TRUE(debug.waitForOutput("Service started, press Control-C to exit...\n")) << debug.output();
    const auto record = agent.record();
    const auto libraryPath = valuesOf(record, "option -Djava.library.path=");
    const auto classPath = valuesOf(record, "option -Djava.class.path=");
    const auto mainArgs = valuesOf(record, "main-arg ");
    const auto vmName = valuesOf(record, "module-ansi ");
    const auto path = valuesOf(record, "path ");
    ASSERT_EQ(libraryPath.size(), 1u);
    ASSERT_EQ(classPath.size(), 1u);
    ASSERT_EQ(mainArgs.size(), 2u);
    ASSERT_EQ(vmName.size(), 1u);
    ASSERT_EQ(path.size(), 1u);
    std::printf("%s: -Djava.library.path= bytes %s\n", fakejvm::utf8(c.folder).c_str(), hexOf(libraryPath[0]).c_str());
    std::printf("%s: GetModuleFileNameA of jvm.dll gives %s\n", fakejvm::utf8(c.folder).c_str(),
                fakejvm::utf8(fakejvm::fromAnsi(vmName[0])).c_str());

    EXPECT_EQ(pathNamedBy(libraryPath[0]), tree.path("lib"));
    EXPECT_EQ(pathNamedBy(mainArgs[0]), agent.program());
    EXPECT_EQ(pathNamedBy(vmName[0]), tree.path("zvjre\\jre1.8.0_202\\bin\\server\\jvm.dll"));
    const std::string addedToPath = path[0].substr(path[0].rfind(';') + 1);
    EXPECT_EQ(pathNamedBy(fakejvm::ansi(fakejvm::wide(addedToPath))), tree.path("zvjre\\jre1.8.0_202\\bin"));
    std::vector<std::string> jars;
    for (std::size_t start = 0, end; start <= classPath[0].size(); start = end + 1) {
      end = std::min(classPath[0].find(';', start), classPath[0].size());
      jars.push_back(pathNamedBy(classPath[0].substr(start, end - start)));
    }
    std::sort(jars.begin(), jars.end());
    EXPECT_EQ(jars, (std::vector<std::string>{tree.path("lib\\agent.jar"), tree.path("lib\\" + cutJar),
                                              tree.path("lib\\" + otherJar)}));
    for (const std::string& text : {libraryPath[0], vmName[0]}) {
      EXPECT_EQ(text.find(';'), std::string::npos) << text;
    }
    if (c.asNamed) {
      EXPECT_EQ(libraryPath[0], fakejvm::ansi(tree.widePath("lib"))) << "the folder as named";
      EXPECT_EQ(mainArgs[0], fakejvm::ansi(fakejvm::wide(agent.program())));
      EXPECT_EQ(vmName[0], fakejvm::ansi(tree.widePath("zvjre\\jre1.8.0_202\\bin\\server\\jvm.dll")));
    } else {
      for (const std::string& text : {libraryPath[0], classPath[0], mainArgs[0], vmName[0]}) {
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char b) { return (b & 0x80) == 0; })) << text;
      }
      EXPECT_NE(agent.log().find(" Message: " + tree.path("lib") + " is given to Java by its short name "),
                std::string::npos)
          << agent.log();
    }
  }
}

// jvm.dll's own libraries (a C runtime beside it in bin) are taken from the runtime's
// folders: a library of the same name in the working folder, on PATH or in System32 is not
// the one loaded into the service's process.
TEST(AgentService, TheVmsOwnLibrariesComeFromTheRuntimeNotTheWorkingFolderPathOrSystem32) {
  wchar_t system32[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system32, MAX_PATH), 0u);
  struct Case {
    const char* where;
    std::string plantedFolder;  // relative to the installation, else a full path
  };
  const Case cases[] = {
      {"the working folder", "work"},
      {"a folder on PATH", "tools"},
      {"System32", fakejvm::utf8(system32)},
  };
  for (const Case& c : cases) {
    Installation agent("", false);
    const auto& tree = agent.tree();
    tree.addRuntime("jre1.8.0_202", "server", "work\\");
    tree.makeFolder("tools");
    agent.writeServiceProperties("working-dir=" + fakejvm::ansi(tree.widePath("work")) + "\n");
    const std::string planted =
        (c.plantedFolder.find(':') != std::string::npos ? c.plantedFolder : tree.path(c.plantedFolder)) + "\\" +
        fakejvm::kRuntimeLibraryName;
    ASSERT_TRUE(CopyFileW(fakejvm::wide(fakejvm::fakeRuntimeLibraryDll()).c_str(), fakejvm::wide(planted).c_str(),
                          FALSE))
        << planted;
    std::wstring savedPath(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    savedPath.resize(GetEnvironmentVariableW(L"PATH", savedPath.data(), static_cast<DWORD>(savedPath.size())));
    SetEnvironmentVariableW(L"PATH", (tree.widePath("tools") + L";" + savedPath).c_str());
    {
      Child debug("\"" + agent.program() + "\" -debug");
      SetEnvironmentVariableW(L"PATH", savedPath.c_str());
      EXPECT_TRUE(debug.waitForOutput("Service started, press Control-C to exit...\n")) << debug.output();
      const auto loaded = valuesOf(agent.record(), "runtime-library ");
      std::printf("planted in %s: loaded %s\n", c.where, loaded.empty() ? "nothing" : loaded[0].c_str());
      EXPECT_EQ(loaded, std::vector<std::string>{tree.path("work\\zvjre\\jre1.8.0_202\\bin\\") +
                                                 fakejvm::kRuntimeLibraryName})
          << "planted in " << c.where;
    }
    DeleteFileW(fakejvm::wide(planted).c_str());  // once the program that loaded it has ended
  }
}

}  // namespace
