// agentsvc: installs, removes and runs the agent's Windows service, which hosts the
// agent's Java core in this process.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/program_mode.h"
#include "win32/module_path.h"
#include "win32/service_controller.h"
#include "win32/text.h"

namespace {

using namespace agentsvc;

WindowsScm g_scm;
WindowsEventLog g_events;

// The process's one controller. It is never freed: the control dispatcher and the Java
// core's threads may call into it until the process ends.
ServiceController* g_controller = nullptr;

ServiceController& theController() {
  if (g_controller == nullptr) {
    g_controller = new ServiceController(g_scm, g_events, modulePath());
  }
  return *g_controller;
}

void printUsage() {
  std::fputs("Invalid arguments\n", stdout);
  std::fputs("usage:\n", stdout);
  std::fputs("\tagentsvc -[install|uninstall|debug]\n", stdout);
}

void printVerse() {
  std::fputs(
      "The tapes were kept in a cupboard cool,\n"
      "labelled by hand in a careful scrawl,\n"
      "and every Friday, as a rule,\n"
      "the night shift rotated them all.\n"
      "\n"
      "The drives would hum through the dark till dawn,\n"
      "the sysop dozed by the console's light,\n"
      "and when by morning a file was gone\n"
      "the Thursday tape would set things right.\n"
      "\n"
      "Now blocks slip out while the users type,\n"
      "and nobody labels a thing by hand;\n"
      "but somewhere a tape of an old year's hype\n"
      "still waits to be read, in a cupboard, unplanned.\n",
      stdout);
}

int installService(bool install) {
  std::unique_ptr<ServiceInstaller> identity = createServiceInstaller(modulePath(), g_events);
  const bool done = install ? identity->install() : identity->uninstall();
  std::fflush(stdout);
  return done ? 0 : 1;
}

int runDebug(int argc, char** argv) {
  ServiceController& controller = theController();
  std::unique_ptr<JavaInvoker> invoker = controller.setupInvoker();
  if (!invoker) {
    return 1;
  }
  if (invoker->Invoke(argc, argv, JavaInvoker::FirstArgument::ProgramPath)) {
    std::fputs("Service started, press Control-C to exit...\n", stdout);
    std::fflush(stdout);
    for (;;) {
      Sleep(1000);
    }
  }
  std::fputs("Invoker failed\n", stdout);
  std::fflush(stdout);
  std::getchar();
  return 1;
}

// Arguments as UTF-8, the form in which the program logs them (the Java host hands them
// to Java in the ANSI code page); they live as long as the process, since the controller
// keeps them.
class Utf8Arguments {
public:
  Utf8Arguments(int argc, wchar_t** argv) {
    for (int i = 0; i < argc; ++i) {
      texts_.push_back(utf8Of(argv[i]));
    }
    for (std::string& text : texts_) {
      pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
  }
  int count() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  static Utf8Arguments* arguments = new Utf8Arguments(static_cast<int>(argc), argv);
  runServiceMain(theController(), arguments->count(), arguments->argv());
}

int runService() {
  std::unique_ptr<ServiceInstaller> identity = createServiceInstaller(modulePath(), g_events);
  theController();
  std::wstring name = fromAnsi(identity->serviceName());
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    identity->logError("StartServiceCtrlDispatcher failed.");
    return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** wideArgv) {
  Utf8Arguments arguments(argc, wideArgv);
  char** argv = arguments.argv();
  switch (programModeOf(argc > 1 ? argv[1] : nullptr)) {
    case ProgramMode::Install: return installService(true);
    case ProgramMode::Uninstall: return installService(false);
    case ProgramMode::Debug: return runDebug(argc, argv);
    case ProgramMode::Start: return runService();
    case ProgramMode::Nostalgia: printVerse(); return 0;
    case ProgramMode::Usage: break;
  }
  // A command line that asked for nothing this program does is a failure: a script's
  // "agentsvc --install && ..." must not go on as if the service were installed.
  printUsage();
  return 1;
}
