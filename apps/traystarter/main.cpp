// traystarter: starts the tray program named in tray.properties beside it, passing on
// its own arguments, and exits at once.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/tray_properties.h"

namespace {

using namespace traystarter;

constexpr wchar_t kTitle[] = L"Backup Client Tray Launcher";

std::wstring modulePath() {
  std::wstring buffer;
  // A path that does not fit is cut and the returned length equals the size, so only a smaller
  // length proves it complete. The buffer grows from 260 to 520 and so on.
  for (DWORD size = MAX_PATH;; size += MAX_PATH) {
    buffer.resize(size);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) {
      return std::wstring();
    }
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
  }
}

std::wstring widen(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error.
  if (text.empty()) return std::wstring();
  // This call only measures. With an explicit length no terminator is counted, so the result holds
  // exactly the converted characters.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string getProperty(const std::wstring& path, const char* key, const std::string& defaultValue) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A missing or unreadable file counts as one without the key.
  if (file == INVALID_HANDLE_VALUE) {
    return defaultValue;
  }
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  return propertyFrom(content, key, defaultValue);
}

std::wstring lastErrorText(DWORD code) {
  wchar_t* text = nullptr;
  // Windows allocates the text and stores its address in the pointer, hence the cast. Without a
  // message for the code the pointer stays null, which gives an empty text and which LocalFree
  // accepts.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = text != nullptr ? text : L"";
  LocalFree(text);
  return result;
}

void showLastError() {
  // Must run directly after the failed call, before another API call replaces the error code.
  MessageBoxW(nullptr, lastErrorText(GetLastError()).c_str(), kTitle, MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The argument text without the program name.
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* all = CommandLineToArgvW(GetCommandLineW(), &count);
  if (all == nullptr) {
    showLastError();
    return 1;
  }
  // Starts at 1 because joinArguments puts the tray's name in the place of the launcher's.
  for (int i = 1; i < count; ++i) arguments.emplace_back(all[i]);
  LocalFree(all);

  const std::wstring program = modulePath();
  const std::size_t slash = program.rfind(L'\\');
  // The backslash is kept, so names can be appended directly: "C:\Tools\a.exe" gives "C:\Tools\".
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);

  // propertyFrom returns the value as written, so blanks around the file name are removed here.
  const std::wstring name =
      widen(trimSpaces(getProperty(folder + L"tray.properties", "tray.application.filename", "UiRunner.exe")));
  const std::wstring file = folder + name;
  std::wstring commandLine = joinArguments(name, arguments);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The full path selects the program, without a search; the name in the command line is only what
  // the tray sees as its first argument.
  if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    showLastError();
    return 1;
  }
  // Closing the handles does not end the tray, which runs on after the launcher exits.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
