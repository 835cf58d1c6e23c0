/*
 * Runs the service's main function on a thread of its own against a recorded Service Control
 * Manager and a fake Java VM, and checks the reported states, the log file and the VM's record. A
 * test builds an installation, may spoil it or set a refusal, starts the thread, sends controls
 * where the service is meant to run, and joins before it compares. The cases cover a normal stop,
 * a stop the Java side asks for, and failures before, during and after the VM's start. Exit code
 * 1066 with a service-specific code tells the failures apart.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "install_tree.h"
#include "recording_scm.h"
#include "win32/service_controller.h"

namespace agentsvc {
namespace {

using testing::RecordingEvents;
using testing::RecordingScm;

// One status report as the Service Control Manager receives it.
struct Report {
  // A plain copy of the fields that matter, so whole sequences can be compared with == and printed
  // when they differ. The service type is left out and checked in reportsOf instead.
  DWORD state, controls, exitCode, specific, checkPoint, waitHint;
  friend bool operator==(const Report&, const Report&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{state " << r.state << ", controls " << r.controls << ", exit " << r.exitCode << "/" << r.specific
               << ", check point " << r.checkPoint << ", hint " << r.waitHint << "}";
  }
};

// The pending reports carry a rising check point, by which the manager sees progress: 1 and 2
// while starting, 3 while stopping. The settled states carry 0. No control is accepted until the
// service runs.
constexpr Report kStartPending1{SERVICE_START_PENDING, 0, 0, 0, 1, 3000};
constexpr Report kStartPending2{SERVICE_START_PENDING, 0, 0, 0, 2, 3000};
constexpr Report kRunning{SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
constexpr Report kStopPending3{SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP, 0, 0, 3, 0};
constexpr Report kStopped{SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
// 1066 is ERROR_SERVICE_SPECIFIC_ERROR, which tells the manager to look at the service-specific
// code. That code is 2 when the Java VM does not start or its main fails.
constexpr Report kStoppedFailed{SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 1066, 2, 0, 0};

std::vector<Report> reportsOf(const RecordingScm& scm) {
  std::vector<Report> reports;
  for (const SERVICE_STATUS& s : scm.reports()) {
    EXPECT_EQ(s.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    reports.push_back({s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode,
                       s.dwCheckPoint, s.dwWaitHint});
  }
  return reports;
}

// An installation with the fake VM, a controller for it and the service thread.
class ServiceRun {
public:
  // Without `knownProgramPath` the controller is told the system could not say where the
  // program lies.
  explicit ServiceRun(const std::string& jvmArgs, bool withRuntime = true, bool knownProgramPath = true,
                      const std::string& folder = "controller")
      : tree_(folder) {
    if (withRuntime) tree_.addRuntime();
    tree_.addJars({"agent.jar", "core.jar"});
    // The record option comes first in jvm.args and the test's own options follow after a space,
    // in the order in which the VM is expected to get them.
    tree_.writeFile("service.properties",
                    "service.name=AgentTestSvc\njvm.args=" + tree_.recordOption() + " " + jvmArgs + "\n");
    std::optional<std::wstring> programPath;
    if (knownProgramPath) programPath = tree_.widePath("agentsvc.exe");
    // Tests may still change the files or the refuse flags between this constructor and start(),
    // as several of them do.
    controller_ = std::make_unique<ServiceController>(scm, events, programPath);
  }
  ~ServiceRun() {
    // Joined first, because the thread uses the controller, and destroying a std::thread that is
    // still joinable ends the process.
    join();
    SetCurrentDirectoryA("C:\\");  // the service entered the tree, which must go
  }

  void start(std::vector<std::string> arguments = {"AgentTestSvc", "-trace", "-x"}) {
    // The strings are moved into the member before their addresses are taken, because argv_ points
    // into them and the thread reads them until it is joined. The pointers are only ever added, so
    // start() is for one call per object.
    arguments_ = std::move(arguments);
    for (auto& a : arguments_) argv_.push_back(a.data());
    thread_ = std::thread([this] { runServiceMain(*controller_, static_cast<int>(argv_.size()), argv_.data()); });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  ServiceController& controller() { return *controller_; }
  const fakejvm::InstallTree& tree() const { return tree_; }
  std::string log() const { return fakejvm::readWholeFile(tree_.path("agentsvc.exe.log")); }
  std::vector<std::string> record() const { return tree_.recordLines(); }

  // Both are declared before the controller, which is given them by reference, so they are
  // destroyed after it.
  RecordingScm scm;
  RecordingEvents events;

private:
  // Declared before the controller, so the folder outlives the object that works in it.
  fakejvm::InstallTree tree_;
  std::unique_ptr<ServiceController> controller_;
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  std::thread thread_;
};

// Compares whole lines, so counting "main" does not count the "main-arg" lines.
long countOf(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

TEST(ServiceController, StartAndStopReportTheExpectedSequence) {
  ServiceRun run("");
  run.start();
  ASSERT_TRUE(run.scm.waitFor(SERVICE_RUNNING));
  EXPECT_EQ(run.scm.registeredName(), "AgentTestSvc");
  // Asking for the state makes the service report it again, which is the second kRunning in the
  // expected sequence.
  run.scm.sendControl(SERVICE_CONTROL_INTERROGATE);
  run.scm.sendControl(SERVICE_CONTROL_STOP);
  run.join();
  EXPECT_EQ(reportsOf(run.scm),
            (std::vector<Report>{kStartPending1, kStartPending2, kRunning, kRunning, kStopPending3, kStopped}));
  const auto record = run.record();
  EXPECT_EQ(countOf(record, "main"), 1);
  // The service's name is passed on to main as its first argument, followed by the others.
  EXPECT_EQ(countOf(record, "main-arg AgentTestSvc"), 1);
  EXPECT_EQ(countOf(record, "main-arg -trace"), 1);
  // Stop, then the VM's end, in that order, at the very end.
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[record.size() - 2], "stop");
  EXPECT_EQ(record.back(), "destroy");
  const std::string log = run.log();
  // "-x" has index 2 in the default arguments, after the service's name and "-trace", so its line
  // is the first of the Argc lines to pass the raised level.
  for (const char* line : {"Message: Backup service wrapper started", "Trace: In start", "Trace: Invoking service",
                           "Trace: Waiting for stop event...", "Trace: Received stop event", "Debug: Argc:2, s:-x",
                           "Debug: Registered shutdown notification callback", "Debug: Invoker Stopped"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Debug lines appear only after "-trace" raised the level.
  EXPECT_EQ(log.find("Argc:0"), std::string::npos);
  EXPECT_EQ(log.find("Argc:1"), std::string::npos);
  EXPECT_FALSE(run.scm.wrongHandle());
}

TEST(ServiceController, ClassPathHoldsTheSortedJarsAndTheVmGetsTheSettings) {
  // The file holds "-Db\=c", and the VM must get it without the backslash, as "-Db=c".
  ServiceRun run("-Db\\=c");
  run.start();
  ASSERT_TRUE(run.scm.waitFor(SERVICE_RUNNING));
  run.scm.sendControl(SERVICE_CONTROL_STOP);
  run.join();
  std::vector<std::string> options;
  for (const auto& line : run.record())
    if (line.rfind("option ", 0) == 0) options.push_back(line.substr(7));
  const std::string lib = run.tree().path("lib");
  // The heap and address cache options are not in this service.properties; the invoker gets them
  // anyway, ahead of the options from jvm.args.
  EXPECT_EQ(options, (std::vector<std::string>{"-Djava.class.path=" + lib + "\\agent.jar;" + lib + "\\core.jar",
                                               "-Djava.library.path=" + lib, "-Xmx512m", "-Dsun.net.inetaddr.ttl=300",
                                               run.tree().recordOption(), "-Db=c"}));
}

TEST(ServiceController, TheCoresOwnNoticeStopsTheServiceOnce) {
  // The fake VM calls the registered hook after a short delay, so the stop comes from the Java
  // side without any control from the manager.
  ServiceRun run("-Dfake.jvm.notify=hook -Dfake.jvm.notify.delay=100");
  run.start();
  ASSERT_TRUE(run.scm.waitFor(SERVICE_STOPPED));
  // The service thread still waits; the process's end would take it. Let it finish.
  run.controller().signalStop();
  run.join();
  // There is no stop-pending report, and letting the service thread finish adds no second STOPPED.
  EXPECT_EQ(reportsOf(run.scm), (std::vector<Report>{kStartPending1, kStartPending2, kRunning, kStopped}));
  EXPECT_NE(run.log().find("Trace: SCM notified of state STOPPED"), std::string::npos);
  EXPECT_EQ(run.log().find("Trace: Notifying SCM\n"), std::string::npos);
}

TEST(ServiceController, AFailingVmStopsTheServiceOnceWithItsError) {
  struct Case {
    std::string jvmArgs;
    bool withRuntime;
    std::string logged;
  };
  // The first two fail inside the VM and the third has no runtime at all, yet all end with the
  // same code 2, so the log line is what tells them apart.
  const Case cases[] = {
      {"-Dfake.jvm.fail=create", true, "Error: Could not create java VM"},
      {"-Dfake.jvm.fail=main", true, "Error: Exception occurred while invokin main method"},
      {"", false, "Error: Could not find JRE home"},
  };
  for (const Case& c : cases) {
    ServiceRun run(c.jvmArgs, c.withRuntime);
    run.start();
    // No stop is sent: the service thread has to end by itself after the failure. RUNNING must not
    // appear among the reports.
    run.join();
    EXPECT_EQ(reportsOf(run.scm), (std::vector<Report>{kStartPending1, kStartPending2, kStoppedFailed})) << c.jvmArgs;
    EXPECT_NE(run.log().find(c.logged), std::string::npos) << c.jvmArgs;
  }
}

TEST(ServiceController, AStopThatRacesTheCoresNoticeReportsStoppedOnce) {
  // The delay of 0 to 4 shifts the core's notice against the service's own stop, so that over the
  // rounds either may come first. Each order must give a single STOPPED, as the last report and
  // with exit code 0.
  for (int round = 0; round < 5; ++round) {
    ServiceRun run("-Dfake.jvm.notify=stop -Dfake.jvm.notify.delay=" + std::to_string(round));
    run.start();
    ASSERT_TRUE(run.scm.waitFor(SERVICE_RUNNING));
    run.scm.sendControl(SERVICE_CONTROL_STOP);
    run.join();
    Sleep(20);  // let a late notice arrive
    const auto reports = reportsOf(run.scm);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const Report& r) { return r.state == SERVICE_STOPPED; }),
              1);
    EXPECT_EQ(reports.back(), kStopped);
  }
}

// Without a status handle there is nothing to report with, so the log is the only sign of the
// failure, and the VM's main must not run.
TEST(ServiceController, WithoutAControlHandlerNothingIsReported) {
  ServiceRun run("");
  run.scm.refuseHandler = true;
  run.start();
  run.join();
  EXPECT_TRUE(run.scm.reports().empty());
  EXPECT_NE(run.log().find("Error: Failed to register service handler"), std::string::npos);
  EXPECT_EQ(countOf(run.record(), "main"), 0);
}

// A preparation that fails leaves the service without a Java host: it stops at once with
// 1066 and a service-specific code of its own, never as a clean stop.
TEST(ServiceController, AFailedPreparationStopsTheServiceWithItsOwnServiceSpecificError) {
  // The specific code also selects how the installation is spoiled below, so a new case needs a
  // branch of its own there.
  struct Case {
    const char* what;
    DWORD specific;
    std::string logged;  // "{root}" stands for the installation's folder
  };
  const Case cases[] = {
      {"no jars", 3, "Error: Could not search for jars in lib folder. The system reported error code 3"},
      {"working folder missing", 4, "Error: Could not set working dir: {root}no-such-folder"},
      // No log file either (it lies beside the program): the event log says it.
      {"program path unknown", 5, ""},
  };
  for (const Case& c : cases) {
    ServiceRun run("", true, c.specific != 5);
    const auto& tree = run.tree();
    if (c.specific == 3) {
      // RemoveDirectoryW removes only an empty folder, so the jars go first. The later search then
      // fails with system error 3, path not found.
      for (const char* jar : {"lib\\agent.jar", "lib\\core.jar"}) DeleteFileW(tree.widePath(jar).c_str());
      RemoveDirectoryW(tree.widePath("lib").c_str());
    } else if (c.specific == 4) {
      tree.writeFile("service.properties", "working-dir=" + tree.path("no-such-folder") + "\n");
    }
    run.start();
    run.join();
    // The single report is STOPPED: the preparation fails before any start-pending report is made.
    EXPECT_EQ(reportsOf(run.scm), (std::vector<Report>{{SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 1066, c.specific, 0, 0}}))
        << c.what;
    // The root ends with "\", so "{root}no-such-folder" becomes a full path once the 6 characters
    // of the mark are replaced.
    std::string logged = c.logged;
    if (const auto at = logged.find("{root}"); at != std::string::npos) logged.replace(at, 6, tree.root());
    if (c.specific == 5) {
      EXPECT_EQ(run.events.events, (std::vector<std::pair<std::string, std::string>>{
                                       {"VantrelPro-Qor", "Failed to get module file name"}}));
    } else {
      EXPECT_NE(run.log().find(logged), std::string::npos) << c.what << ": " << run.log();
    }
    EXPECT_EQ(countOf(run.record(), "main"), 0) << c.what;
  }
}

// While it lives, this process sees its paths as on a volume that makes no short names:
// the system then gives a path's long name where a short one is asked for.
class NoShortNames {
public:
  // The setter returns the source it replaces, which the destructor puts back. The source applies
  // to the whole process, so the object must outlive the service run it is meant for. Copying is
  // forbidden because a second copy would restore the source too early.
  NoShortNames() : saved_(setShortPathSource([](const std::wstring& path) { return path; })) {}
  ~NoShortNames() { setShortPathSource(saved_); }
  NoShortNames(const NoShortNames&) = delete;
  NoShortNames& operator=(const NoShortNames&) = delete;

private:
  ShortPathSource saved_;
};

// A folder the Java VM must be given, the runtime's (from which the VM works out its home) or
// the lib folder (its class and library paths), that has no name the VM reads as it is: the
// VM is not started, and the service stops with 1066 and a code of its own, the log saying
// why and what to do.
TEST(ServiceController, AFolderWithoutANameTheVmReadsAsItIsStopsTheServiceWithItsOwnCode) {
  // With the runtime elsewhere, only the lib folder has an unusable name, so the refusal must name
  // it. Otherwise the runtime lies in the badly named folder as well, and its jvm.dll is what the
  // first error names.
  struct Case {
    std::string what;
    std::string folder;
    bool runtimeElsewhere;  // else in the installation folder
    std::string refused;    // relative to the installation folder
    std::string why;
  };
  std::vector<Case> cases = {
      {"a lib folder holding \";\"", "controller;2", true, "lib",
       "it holds \";\", which would cut the list of paths it goes into in two, and has no short name"},
      {"a runtime folder holding \";\"", "controller;3", false, "zvjre\\jre1.8.0_202\\bin\\server\\jvm.dll",
       "it holds \";\", which would cut the list of paths it goes into in two, and has no short name"},
  };
  if (const std::wstring outside = fakejvm::letterOutsideTheCodePage(); !outside.empty()) {
    cases.push_back({"a runtime folder named outside the ANSI code page", fakejvm::utf8(outside) + "mega-controller",
                     false, "zvjre\\jre1.8.0_202\\bin\\server\\jvm.dll",
                     "it holds characters outside the ANSI code page and has no short name"});
  }
  const NoShortNames noShortNames;
  for (const Case& c : cases) {
    // Declared before the run, so it is destroyed after it: the service may have made this its
    // working folder, which the run's destructor leaves before the tree is removed.
    fakejvm::InstallTree runtime("controller-runtime");
    ServiceRun run("", !c.runtimeElsewhere, true, c.folder);
    if (c.runtimeElsewhere) {
      runtime.addRuntime();
      // working-dir moves the search for the runtime to the other tree, while the lib folder is
      // still taken from beside the program.
      run.tree().writeFile("service.properties", "service.name=AgentTestSvc\nworking-dir=" + runtime.root() + "\n");
    }
    run.start();
    run.join();
    // 6 is the code for a folder that cannot be named to the VM, and it is again the only report.
    EXPECT_EQ(reportsOf(run.scm), (std::vector<Report>{{SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 1066, 6, 0, 0}}))
        << c.what;
    const std::string log = run.log();
    const std::string expected = "Error: " + run.tree().path(c.refused) +
                                 " cannot be given to Java as it is: " + c.why +
                                 "; the Java VM is not started, since it would take the files of another folder, or"
                                 " of none, for its own. Install the agent in a folder whose path the ANSI code page"
                                 " holds and that has no \";\", or give the folder a short name (fsutil 8dot3name,"
                                 " fsutil file setshortname)";
    // Each entry has something before its level, so the search takes the space with it and at + 1
    // skips that space. The entry ends before the first line break; were there none, substr would
    // stop at the end of the log.
    const std::size_t at = log.find(" Error: ");
    ASSERT_NE(at, std::string::npos) << c.what << ": " << log;
    const std::string line = log.substr(at + 1, log.find_first_of("\r\n", at) - at - 1);
    std::printf("%s: reported STOPPED, Win32 exit code %lu, service-specific %lu; log: %s\n", c.what.c_str(),
                run.scm.reports().empty() ? 0ul : run.scm.reports().back().dwWin32ExitCode,
                run.scm.reports().empty() ? 0ul : run.scm.reports().back().dwServiceSpecificExitCode, line.c_str());
    // Only the first error in the log is compared, word for word.
    EXPECT_EQ(line, expected) << c.what;
    EXPECT_TRUE(run.record().empty()) << c.what << ": the VM was started";
  }
}

// A jar whose name holds the ";" that separates the class path's entries goes by its short
// name; where it has none, it is left out, never cut in two.
TEST(ServiceController, AJarWithoutANameForTheClassPathIsLeftOut) {
  const NoShortNames noShortNames;
  ServiceRun run("");
  run.tree().addJars({"plugin;2.jar"});
  run.start();
  ASSERT_TRUE(run.scm.waitFor(SERVICE_RUNNING));
  run.scm.sendControl(SERVICE_CONTROL_STOP);
  run.join();
  const std::string lib = run.tree().path("lib");
  // The whole option line is compared, so neither the jar's full name nor a half of it, such as
  // "plugin" or "2.jar", may appear among the entries.
  EXPECT_EQ(countOf(run.record(), "option -Djava.class.path=" + lib + "\\agent.jar;" + lib + "\\core.jar"), 1);
  EXPECT_NE(run.log().find("Error: " + lib + "\\plugin;2.jar cannot be given to Java as it is: it holds \";\", which"
                           " would cut the list of paths it goes into in two, and has no short name; it is left out of"
                           " the class path"),
            std::string::npos)
      << run.log();
}

TEST(ServiceController, AMissingServicePropertiesFileGivesTheDefaults) {
  ServiceRun run("");
  DeleteFileW(run.tree().widePath("service.properties").c_str());
  // Calls the preparation directly, without a service thread; the join in the destructor then has
  // nothing to wait for.
  auto invoker = run.controller().setupInvoker();
  ASSERT_NE(invoker, nullptr);
  // With no working-dir setting to read, the runtime is looked for in the program's own folder.
  EXPECT_EQ(invoker->JREHome(), run.tree().widePath("zvjre\\jre1.8.0_202"));
  EXPECT_NE(run.log().find("Error: service.properties file not found, using defaults"), std::string::npos);
}

TEST(ServiceController, AFailedStatusReportGoesToTheEventLog) {
  ServiceRun run("");
  // Each report is recorded but answered with a failure. No stop is sent, so the join below
  // returns only if the service ends by itself.
  run.scm.refuseStatus = true;
  run.start();
  run.join();
  ASSERT_FALSE(run.events.events.empty());
  // The event carries the service's name from service.properties and the name of the call that
  // failed; the log file gets a sentence of its own.
  EXPECT_EQ(run.events.events.front(), (std::pair<std::string, std::string>{"AgentTestSvc", "SetServiceStatus"}));
  EXPECT_NE(run.log().find("Error: Failed to set service status"), std::string::npos);
}

}  // namespace
}  // namespace agentsvc
