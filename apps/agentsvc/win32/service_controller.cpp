/*
 * Runs the service's thread from registration to the final STOPPED report, with the Java core
 * hosted in between. runServiceMain drives it: init registers with the SCM first, so that even a
 * failed preparation can be reported, then builds the host; start runs the core and waits on an
 * event; stop shuts the core down. Control requests and the core's own notification can arrive on
 * other threads, so the status handle and the flags are atomic and a mutex guards the stop event.
 * Every status goes through status_, whose callback in the constructor hands it to the SCM port.
 */
#include "service_controller.h"

#include <cstdio>

#include "core/invoker_settings.h"
#include "jre_search.h"
#include "module_path.h"
#include "text.h"

namespace agentsvc {

namespace {

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string lastComponentOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

}  // namespace

ServiceController::ServiceController(ScmPort& scm, EventReporter& events, std::optional<std::wstring> programPath)
    : scm_(scm),
      events_(events),
      programPath_(std::move(programPath)),
      status_([this](const StatusRecord& record) {
        SERVICE_STATUS status{};
        status.dwServiceType = record.serviceType;
        status.dwCurrentState = static_cast<DWORD>(record.currentState);
        status.dwControlsAccepted = record.controlsAccepted;
        status.dwWin32ExitCode = record.win32ExitCode;
        status.dwServiceSpecificExitCode = record.serviceSpecificExitCode;
        status.dwCheckPoint = record.checkPoint;
        status.dwWaitHint = record.waitHint;
        // The handle is read anew at each report, because init stores it only after this callback
        // is made.
        return scm_.setStatus(statusHandle_.load(), status);
      }) {
  if (programPath_) {
    log_.open(*programPath_ + L".log");
  }
  writeLog("Backup service wrapper started", LogLevel::Message);
}

ServiceController::~ServiceController() {
  writeLog("In service destructor", LogLevel::Trace);
  invoker_.reset();
}

void runServiceMain(ServiceController& controller, int argc, char** argv) {
  if (controller.init(argc, argv)) {
    controller.start();
  }
  controller.stop();
}

bool ServiceController::init(int argc, char** argv) {
  identity_ = createServiceInstaller(programPath_, events_);
  writeLog("In init", LogLevel::Trace);
  for (int i = 0; i < argc; ++i) {
    writeLog("Argc:" + std::to_string(i) + ", s:" + argv[i], LogLevel::Debug);
    if (i >= 1 && _stricmp(argv[i], "-trace") == 0) {
      log_.setLevel(LogLevel::Trace);
    }
  }
  argc_ = argc;
  argv_ = argv;

  SERVICE_STATUS_HANDLE handle = scm_.registerHandler(identity_->serviceName().c_str(), &controlHandlerEx, this);
  if (handle == nullptr) {
    writeLog("Failed to register service handler", LogLevel::Error);
  } else {
    // Every report names the service type, the STOPPED of a failed start included.
    status_.setOwnProcess();
    statusHandle_.store(handle);
  }
  // Runs even when the registration failed, so that its own errors still reach the log; either
  // failure then ends init.
  invoker_ = setupInvoker();
  if (handle == nullptr || !invoker_) {
    return false;
  }
  status_.setServiceSpecificExitCode(0);
  return reportStatus(ServiceState::StartPending, 0, 3000);
}

std::unique_ptr<JavaInvoker> ServiceController::setupInvoker() {
  writeLog("In setupInvoker", LogLevel::Trace);
  // Each preparation that fails ends the service without a host, with an error of its own
  // that the Service Control Manager's recovery actions see.
  if (!programPath_) {
    writeLog("Failed to get module file name", LogLevel::Error);
    preparationFailure_.store(kNoProgramPath);
    return nullptr;
  }
  const std::wstring programFolder = folderOf(*programPath_);
  cpputil::Properties properties;
  // Without the file the program folder is the working folder, as the system names it
  // (the properties hold ANSI text, which could not name it).
  if (properties.load(programFolder + L"service.properties") != 0) {
    writeLog("service.properties file not found, using defaults", LogLevel::Error);
  }
  const cpputil::Property* workingDir = properties.get("working-dir");
  const std::wstring workingFolder = workingDir != nullptr ? fromAnsi(workingDir->value()) : programFolder;
  if (!SetCurrentDirectoryW(workingFolder.c_str())) {
    writeLog("Could not set working dir: " + utf8Of(workingFolder), LogLevel::Error);
    preparationFailure_.store(kNoWorkingFolder);
    return nullptr;
  }

  const std::wstring jarPattern = programFolder + L"lib\\*.jar";
  std::printf("Adding application jars to classpath: %s\n", utf8Of(jarPattern).c_str());
  std::vector<std::wstring> jars;
  // listFiles throws when the lib folder is missing, which ends the preparation, while a folder
  // without jars gives an empty list and goes on.
  try {
    jars = listFiles(jarPattern);
  } catch (const std::string& text) {
    writeLog(text, LogLevel::Error);
    preparationFailure_.store(kNoCoreJars);
    return nullptr;
  }

  auto invoker = std::make_unique<JavaInvoker>(mainClass(properties));
  invoker->SetErrorCallback([this](const std::string& text) { writeLog(text, LogLevel::Error); });
  invoker->SetMessageCallback([this](const std::string& text) { writeLog(text, LogLevel::Debug); });

  writeLog("Attempting to find JRE", LogLevel::Trace);
  try {
    invoker->SetJREHome(findJreHome(workingFolder));
  } catch (const std::string& text) {
    std::printf("Could not find a valid JVM to use: %s\n", text.c_str());
    writeLog(text, LogLevel::Error);
    // The host is returned without a runtime and no preparation failure is stored, so init can
    // still succeed and start goes on to try the host.
    return invoker;
  }
  // VmDllPath is built from the JRE home, so this must follow SetJREHome. An inexact name ends the
  // preparation here, before any VM is created.
  if (!givesTheVm(invoker->VmDllPath(), invoker->VmDllForm())) {
    preparationFailure_.store(kNoExactName);
    return nullptr;
  }

  writeLog("Setting classpath", LogLevel::Trace);
  const std::wstring libFolder = programFolder + L"lib";
  // The class path is a list split at semicolons, hence InAList. Every jar is reached through this
  // folder, so an inexact form here rules out all of them, not just one.
  const AnsiPath libFolderForJava = ansiPathOf(libFolder, PathUse::InAList);
  if (!givesTheVm(libFolder, libFolderForJava)) {
    preparationFailure_.store(kNoExactName);
    return nullptr;
  }
  const JavaInvoker::Callback logMessage = [this](const std::string& text) { writeLog(text, LogLevel::Message); };
  std::vector<std::string> jarNames;
  for (const std::wstring& jar : jars) {
    // Each jar's name goes behind the folder's form for Java; a name that cannot serve as it
    // is goes by the jar's own short name, and a jar that has none is left out.
    const AnsiText name = ansiOf(jar);
    if (name.exact && jar.find(L';') == std::wstring::npos) {
      jarNames.push_back(name.text);
      continue;
    }
    const std::wstring path = libFolder + L"\\" + jar;
    const AnsiPath form = pathForJava(path, PathUse::InAList, logMessage, [this](const std::string& text) {
      writeLog(text + "; it is left out of the class path", LogLevel::Error);
    });
    if (form.exact()) {
      // Only the jar's short name is kept, as the folder is put in front again below:
      // C:\AGENT\lib\CORE~1.JAR gives CORE~1.JAR.
      jarNames.push_back(lastComponentOf(form.text));
    }
  }
  invoker->SetClassPath(classPathOf(libFolderForJava.text + "\\", std::move(jarNames)));
  invoker->SetLibraryPath(libFolderForJava.text);
  invoker->SetMaxHeapMb(heapMbFromMemory(properties));
  for (const std::string& option : extraVmOptions(properties)) {
    invoker->AddVmOption(option);
  }
  return invoker;
}

void ServiceController::start() {
  writeLog("In start", LogLevel::Trace);
  HANDLE stopEvent = nullptr;
  if (reportStatus(ServiceState::StartPending, 0, 3000)) {
    writeLog("Invoking service", LogLevel::Trace);
    if (!invoker_->Invoke(argc_, argv_)) {
      status_.setServiceSpecificExitCode(kCoreStartFailed);
      reportStatus(ServiceState::Stopped, kServiceSpecificError, 0);
    } else {
      // Windows asks the handler added last first. Added after the VM's creation, this one answers
      // a log-off before any that the VM installed.
      SetConsoleCtrlHandler(&consoleCtrlHandler, TRUE);
      invoker_->RegisterShutdownHook(this);
      // Manual-reset and initially unset: once signalled it stays so, and a stop that comes just
      // before the wait below still ends it at once.
      stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (stopEvent == nullptr) {
        writeLog("Failed to create stop event", LogLevel::Error);
      } else {
        {
          // Published before RUNNING is reported, so that a stop request following that report
          // finds the event.
          std::lock_guard lock(stopEventMutex_);
          stopEvent_ = stopEvent;
        }
        if (reportStatus(ServiceState::Running, 0, 0)) {
          writeLog("Waiting for stop event...", LogLevel::Trace);
          WaitForSingleObject(stopEvent, INFINITE);
        }
      }
    }
  }
  if (stopEvent != nullptr) {
    // signalStop sets the event under the same lock, so it sees either the open event or null and
    // cannot touch a closed handle.
    std::lock_guard lock(stopEventMutex_);
    stopEvent_ = nullptr;
    CloseHandle(stopEvent);
  }
  writeLog("Exit start", LogLevel::Trace);
}

void ServiceController::stop() {
  writeLog("In stop", LogLevel::Trace);
  if (invoker_) {
    // An exception in here must not keep the code below from reporting STOPPED.
    try {
      writeLog("Calling invoker stop", LogLevel::Trace);
      invoker_->StopJava();
      invoker_.reset();
      writeLog("Invoker Stopped", LogLevel::Debug);
    } catch (...) {
      writeLog("Error Stopping Service", LogLevel::Debug);
    }
  }
  // StopJava may have led the core to call shutdownNotification, which has then made the STOPPED
  // report already.
  if (notifiedStopped_.load()) {
    return;
  }
  writeLog("Notifying SCM", LogLevel::Trace);
  if (statusHandle_.load() != nullptr) {
    if (const std::uint32_t failure = preparationFailure_.load(); failure != 0) {
      // The code goes in first, because the report that follows takes it from status_.
      status_.setServiceSpecificExitCode(failure);
      reportStatus(ServiceState::Stopped, kServiceSpecificError, 0);
    } else {
      reportStatus(ServiceState::Stopped, 0, 0);
    }
  }
}

// A short name passes with a log line and any other exact form passes silently; an inexact one
// returns false, upon which setupInvoker stores kNoExactName.
bool ServiceController::givesTheVm(const std::wstring& path, const AnsiPath& form) {
  if (form.form == AnsiPath::Form::ShortName) {
    writeLog(utf8Of(path) + " is given to Java by its short name " + form.text, LogLevel::Message);
  } else if (!form.exact()) {
    writeLog(utf8Of(path) + " cannot be given to Java as it is: " + whyNotExact(form.form) +
                 "; the Java VM is not started, since it would take the files of another folder, or of none, for"
                 " its own. Install the agent in a folder whose path the ANSI code page holds and that has no \";\","
                 " or give the folder a short name (fsutil 8dot3name, fsutil file setshortname)",
             LogLevel::Error);
  }
  return form.exact();
}

void ServiceController::shutdownNotification() {
  writeLog("Notifying SCM of state STOPPED", LogLevel::Trace);
  if (statusHandle_.load() != nullptr) {
    reportStatus(ServiceState::Stopped, 0, 0);
    writeLog("SCM notified of state STOPPED", LogLevel::Trace);
  }
  // Set last, so that once stop sees the flag, the report above has already been attempted.
  notifiedStopped_.store(true);
}

bool ServiceController::reportStatus(ServiceState state, DWORD win32ExitCode, DWORD waitHint) {
  return handleOutcome(status_.report(state, win32ExitCode, waitHint));
}

bool ServiceController::handleOutcome(ReportOutcome outcome) {
  if (outcome == ReportOutcome::Failed) {
    writeLog("Failed to set service status", LogLevel::Error);
    if (identity_) {
      identity_->logError("SetServiceStatus");
    }
  }
  return outcome == ReportOutcome::Reported;
}

void ServiceController::serviceControlHandler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    // Reported before the signal: the other way round, the service's thread could wake and report
    // STOPPED first, with STOP_PENDING following it.
    reportStatus(ServiceState::StopPending, 0, 0);
    signalStop();
  } else {
    // Other controls, such as an interrogation, change no state and are answered with the current
    // status.
    handleOutcome(status_.reportCurrent());
  }
}

void ServiceController::signalStop() {
  std::lock_guard lock(stopEventMutex_);
  if (stopEvent_ != nullptr) {
    writeLog("Received stop event", LogLevel::Trace);
    SetEvent(stopEvent_);
  }
}

BOOL WINAPI ServiceController::consoleCtrlHandler(DWORD event) {
  // A user's log-off must not end the service's process.
  return event == CTRL_LOGOFF_EVENT ? TRUE : FALSE;
}

DWORD WINAPI ServiceController::controlHandlerEx(DWORD control, DWORD, void*, void* context) {
  // The context is the controller that init gave to registerHandler, which is how this static
  // function reaches its object.
  static_cast<ServiceController*>(context)->serviceControlHandler(control);
  return NO_ERROR;
}

}  // namespace agentsvc
