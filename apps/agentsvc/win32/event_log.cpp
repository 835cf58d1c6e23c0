/*
 * Writes one error event to the Windows Application log per call. reportError builds a short-lived
 * source object whose open writes the registry values and obtains the handle; report then sends
 * the text with the caller's SID, and the destructor gives the handle back. If open fails, no
 * event is written.
 */
#include <windows.h>

#include "event_log.h"

#include <memory>
#include <vector>

#include "module_path.h"
#include "text.h"

namespace agentsvc {

namespace {

class EventLogSource {
public:
  ~EventLogSource() { close(); }

  bool open(const std::string& name) {
    if (name.empty()) {
      return false;
    }
    name_ = name;
    const std::wstring keyPath = L"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + fromAnsi(name);
    HKEY key = nullptr;
    // Creates the key or opens an existing one. Writing under HKEY_LOCAL_MACHINE normally takes
    // administrator rights; without them open returns false here.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const std::wstring program = modulePath().value_or(std::wstring());
    const std::size_t slash = program.rfind(L'\\');
    // The message DLL is looked for beside the program: C:\app\svc.exe gives
    // C:\app\XEventMessage.dll.
    const std::wstring messageFile =
        (slash == std::wstring::npos ? program : program.substr(0, slash)) + L"\\XEventMessage.dll";
    // REG_SZ sizes are in bytes and include the terminator, so 10 characters are stored as 22
    // bytes.
    RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(messageFile.c_str()),
                   static_cast<DWORD>((messageFile.size() + 1) * sizeof(wchar_t)));
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE |
                        EVENTLOG_AUDIT_SUCCESS | EVENTLOG_AUDIT_FAILURE;
    RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(key);
    source_ = RegisterEventSourceW(nullptr, fromAnsi(name).c_str());
    return source_ != nullptr;
  }

  void report(WORD type, const std::string& text) {
    if (source_ == nullptr) {
      return;
    }
    // The SID and the wide text are locals because ReportEventW receives bare pointers into them;
    // both must live until it returns.
    std::vector<BYTE> user = userSid();
    const std::wstring wide = fromUtf8(text);
    const wchar_t* strings[] = {wide.c_str()};
    ReportEventW(source_, type, 0, kServiceErrorEventId, user.empty() ? nullptr : user.data(), 1, 0, strings, nullptr);
  }

  void close() {
    if (source_ != nullptr) {
      DeregisterEventSource(source_);
      source_ = nullptr;
    }
  }

private:
  // The SID of the thread's token, else of the process's; empty when neither can be read.
  static std::vector<BYTE> userSid() {
    HANDLE token = nullptr;
    // Opening the thread's token fails when the thread is not impersonating, and the process's
    // token is used then. TRUE makes the access check run against the process's identity, not the
    // impersonated one.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return {};
    }
    DWORD size = 0;
    // This first call is expected to fail; it only fetches the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      const DWORD length = GetLengthSid(user);
      // User.Sid points into `buffer`, so the bytes are copied out before that goes away.
      sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + length);
    }
    CloseHandle(token);
    return sid;
  }

  HANDLE source_ = nullptr;
  std::string name_;
};

}  // namespace

void WindowsEventLog::reportError(const std::string& sourceName, const std::string& text) {
  EventLogSource source;
  if (source.open(sourceName)) {
    source.report(EVENTLOG_ERROR_TYPE, text);
  }
}

}  // namespace agentsvc
