// The launcher as a user starts it, with a recording stand-in for the tray.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_line.h"

namespace {

// Turns an absolute path with slashes into one on drive Z:, so /build/a.exe becomes
// Z:\build\a.exe. Each char is widened by itself, which suits ASCII paths only.
std::wstring windowsPathOf(const char* hostPath) {
  std::wstring path = L"Z:";
  for (const char* p = hostPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

// Splits the line with the system's own parser. The array and its strings are one block, so a
// single LocalFree after the copy gives everything back.
std::vector<std::wstring> parsed(const std::wstring& commandLine) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> arguments(argv, argv + count);
  LocalFree(argv);
  return arguments;
}

// What the child's parser makes of the line is what the launcher was given.
TEST(TrayCommandLine, ArgumentsSurviveTheChildsParser) {
  const std::vector<std::wstring> arguments = {
      L"-min", L"C:\\Program Files\\Agent\\", L"", L"a \"quoted\" word", L"back\\\\slash\\", L"x\\\"y", L"\t"};
  const std::vector<std::wstring> result = parsed(traystarter::joinArguments(L"UiRunner.exe", arguments));
  // One more than was passed in, for the program name. ASSERT ends the test here, so the loop
  // below cannot index past a shorter result.
  ASSERT_EQ(result.size(), arguments.size() + 1);
  EXPECT_EQ(result[0], L"UiRunner.exe");
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(result[i + 1], arguments[i]) << i;
  }
}

// A temporary directory for one case, deleted with its files at the end of the scope. Pass it by
// reference, as the end of a copy would delete the directory too.
class Folder {
public:
  Folder() {
    static int made = 0;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // Process id and counter keep the names apart between and within runs. The blanks in the name
    // put the launcher under a path that needs quotes, and the final backslash lets the methods
    // below append a file name directly.
    root_ = std::wstring(temp) + L"traystarter tests " + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++made) + L"\\";
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  ~Folder() {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do DeleteFileW((root_ + found.cFileName).c_str());
      while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(root_.c_str());
  }
  const std::wstring& root() const { return root_; }

  void write(const std::wstring& name, const std::string& content) const {
    HANDLE file = CreateFileW((root_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
  }
  // Returns an empty string for a file that cannot be opened as well as for an empty one;
  // waitForRecord takes both as "not there yet".
  std::string read(const std::wstring& name) const {
    std::string content;
    HANDLE file = CreateFileW((root_ + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
  }
  bool exists(const std::wstring& name) const {
    return GetFileAttributesW((root_ + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

private:
  std::wstring root_;
};

// Runs the launcher from `folder` and returns its exit code.
DWORD launch(const Folder& folder, const std::wstring& arguments) {
  // CreateProcessW may write into the command line, so it gets a modifiable string. The arguments
  // are appended as they are and must be empty or begin with a blank.
  std::wstring commandLine = L"\"" + folder.root() + L"traystarter.exe\"" + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  // Stays 99 if the exit code cannot be read, which matches neither of the codes 0 and 1 that the
  // tests expect.
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// The tray runs on after the launcher has ended: wait for its record (it may be busy for a moment).
std::string waitForRecord(const Folder& folder, const std::wstring& tray) {
  std::string record;
  // At most 300 tries with 50 ms between them, about 15 seconds; after that the empty record makes
  // the comparison fail.
  for (int i = 0; i < 300 && record.empty(); ++i) {
    if (folder.exists(tray + L".cmdline")) record = folder.read(tray + L".cmdline");
    if (record.empty()) Sleep(50);
  }
  return record;
}

TEST(TrayLauncher, StartsTheNamedTrayWithItsArguments) {
  struct Case {
    const char* properties;  // nullptr: no tray.properties
    std::wstring tray;
    std::wstring arguments;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, L"UiRunner.exe", L"", "UiRunner.exe"},
      {nullptr, L"UiRunner.exe", L" -min -nosplash", "UiRunner.exe -min -nosplash"},
      {"tray.application.filename = MyTray.exe   \r\n", L"MyTray.exe", L"", "MyTray.exe"},
      {"!tray.application.filename=Other.exe\ntray.application.filename=MyTray.exe\n", L"MyTray.exe", L" -log",
       "MyTray.exe -log"},
      {"tray.application.filename=\n", L"UiRunner.exe", L"", ""},  // an empty name names no program
      {nullptr, L"UiRunner.exe", L" -qor_dir \"C:\\Program Files\\Agent\" -min",
       "UiRunner.exe -qor_dir \"C:\\Program Files\\Agent\" -min"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no record or properties file of an earlier one can
    // influence the result.
    Folder folder;
    ASSERT_TRUE(CopyFileW(windowsPathOf(TRAYSTARTER_EXE).c_str(), (folder.root() + L"traystarter.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(windowsPathOf(FAKE_TRAY_EXE).c_str(), (folder.root() + c.tray).c_str(), FALSE));
    if (c.properties != nullptr) folder.write(L"tray.properties", c.properties);
    const DWORD code = launch(folder, c.arguments);
    // The fake tray is present as UiRunner.exe here too, so a fallback to the default name would
    // show as exit code 0 instead of 1.
    if (c.expected.empty()) {
      EXPECT_EQ(code, 1u) << c.properties;
      continue;
    }
    EXPECT_EQ(code, 0u) << c.expected;
    EXPECT_EQ(waitForRecord(folder, c.tray), c.expected);
  }
}

TEST(TrayLauncher, AMissingTrayEndsWithAnError) {
  Folder folder;
  // Only the launcher is copied: there is no tray beside it to start.
  ASSERT_TRUE(CopyFileW(windowsPathOf(TRAYSTARTER_EXE).c_str(), (folder.root() + L"traystarter.exe").c_str(), FALSE));
  EXPECT_EQ(launch(folder, L" -min"), 1u);
}

}  // namespace
