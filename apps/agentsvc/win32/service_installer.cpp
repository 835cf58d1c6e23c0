/*
 * Adds the program to the Service Control Manager's database and takes it out again, printing each
 * outcome. createServiceInstaller settles the two names first; install and uninstall then each
 * open their own manager and service handles, so neither depends on the other having run in the
 * same process. A failed system call is described by sysErrorText, which reads the thread's last
 * error and so has to run before another call replaces it.
 */
#include <windows.h>

#include "service_installer.h"

#include <cstdio>

#include "core/service_names.h"
#include "module_path.h"
#include "text.h"

namespace agentsvc {

namespace {

// The `pointer` alias makes unique_ptr hold the SC_HANDLE itself. In the functions below the
// service handle is declared after the manager's, so it is closed first.
struct ScHandleCloser {
  using pointer = SC_HANDLE;
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<SC_HANDLE__, ScHandleCloser>;

// load reports success as 0; this turns it into the true that readServiceNames gets from its
// loader.
bool loadProperties(const std::wstring& path, cpputil::Properties& into) { return into.load(path) == 0; }

}  // namespace

std::string sysErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
                     nullptr);
  std::string result;
  if (length != 0 && text != nullptr) {
    result.assign(text, length);
    // System messages end in a line break, which would push the code onto a line of its own: error
    // 5 gives "Access is denied. (0x5)".
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) {
      result.pop_back();
    }
    // The longest result, " (0xffffffff)", takes 14 bytes with its terminator.
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, " (0x%lx)", code);
    result += code_text;
  }
  LocalFree(text);
  return result;
}

ServiceInstaller::ServiceInstaller(std::string name, std::string displayName, EventReporter& events)
    : name_(std::move(name)), displayName_(std::move(displayName)), events_(events) {}

bool ServiceInstaller::install() {
  const std::optional<std::wstring> program = modulePath();
  if (!program) {
    std::printf("Unable to install %s - %s\n", displayName_.c_str(), sysErrorText().c_str());
    return false;
  }
  // The quotes keep a path with spaces, such as one under "Program Files", in one piece, apart
  // from the -start argument.
  const std::wstring imagePath = L"\"" + *program + L"\" -start";
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    std::printf("OpenSCManager failed - %s\n", sysErrorText().c_str());
    return false;
  }
  ScHandle service(CreateServiceW(manager.get(), fromAnsi(name_).c_str(), fromAnsi(displayName_).c_str(),
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr, L"\0", nullptr, nullptr));
  if (!service) {
    std::printf("CreateService failed - %s\n", sysErrorText().c_str());
    return false;
  }
  std::printf("%s installed.\n", displayName_.c_str());
  return true;
}

bool ServiceInstaller::uninstall() {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    std::printf("OpenSCManager failed - %s\n", sysErrorText().c_str());
    return false;
  }
  ScHandle service(OpenServiceW(manager.get(), fromAnsi(name_).c_str(), SERVICE_ALL_ACCESS));
  if (!service) {
    std::printf("OpenService failed - %s\n", sysErrorText().c_str());
    return false;
  }
  SERVICE_STATUS status{};
  // A service that isn't running refuses the stop request, and control goes straight to the
  // deletion.
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    std::printf("Stopping %s.", displayName_.c_str());
    std::fflush(stdout);
    while (true) {
      Sleep(1000);
      // Polls once a second for as long as the stop is pending, with no time limit. A failed query
      // also ends the wait, and the state last read decides the message.
      if (!QueryServiceStatus(service.get(), &status) || status.dwCurrentState != SERVICE_STOP_PENDING) {
        break;
      }
      std::printf(".");
      std::fflush(stdout);
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
      std::printf("\n%s stopped.\n", displayName_.c_str());
    } else {
      std::printf("\n%s failed to stop.\n", displayName_.c_str());
    }
  }
  // Reached even when the service did not stop: the system then only marks it for deletion, and
  // the entry goes once it has stopped and its open handles are closed.
  if (!DeleteService(service.get())) {
    std::printf("DeleteService failed - %s\n", sysErrorText().c_str());
    return false;
  }
  std::printf("%s removed.\n", displayName_.c_str());
  return true;
}

void ServiceInstaller::logError(const std::string& text) {
  events_.reportError(name_, text);
  lastError_ = GetLastError();
}

std::unique_ptr<ServiceInstaller> createServiceInstaller(const std::optional<std::wstring>& programPath,
                                                         EventReporter& events) {
  ServiceNames names;
  if (programPath) {
    names = readServiceNames(folderOf(*programPath), &loadProperties, &fromAnsi);
  }
  auto installer = std::make_unique<ServiceInstaller>(names.serviceName, names.displayName, events);
  if (!programPath) {
    installer->logError("Failed to get module file name");
  }
  return installer;
}

}  // namespace agentsvc
