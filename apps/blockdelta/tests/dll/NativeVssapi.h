#pragma once

#include <windows.h>

#include <string>

namespace blockdelta::testing {

// Wine prefers its own vssapi.dll to one beside the program unless the prefix says otherwise
// for this program, and it reads that setting only when a process starts. So the first run
// writes the setting and runs the program again; later runs find it in place.
// Returns -1 when this process may go on, else the exit code of the run that did the work.
inline int RunWithVssapiBesideTheProgram() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string program(path, n);
  const std::string name = program.substr(program.find_last_of('\\') + 1);
  const std::string key = "Software\\Wine\\AppDefaults\\" + name + "\\DllOverrides";
  char value[32] = {};
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "vssapi", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
      std::string(value) == "native") {
    return -1;
  }
  HKEY handle;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return -1;
  }
  RegSetValueExA(handle, "vssapi", 0, REG_SZ, reinterpret_cast<const BYTE*>("native"), 7);
  RegCloseKey(handle);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::wstring commandLine = GetCommandLineW();
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}

}  // namespace blockdelta::testing
