#pragma once

#include <windows.h>

#include <string>

#include "blockdelta.h"

namespace blockdelta::testing {

// blockdelta.dll as a caller outside the system uses it: loaded at run time from the
// program's folder, its functions found by their plain exported names.
struct LoadedLibrary {
  HMODULE module = nullptr;
  decltype(&::Init) Init = nullptr;
  decltype(&::GetDiffBitmap) GetDiffBitmap = nullptr;
  decltype(&::GetBlock) GetBlock = nullptr;
  decltype(&::GetFileChangesMap) GetFileChangesMap = nullptr;
  decltype(&::ExcludeFiles) ExcludeFiles = nullptr;
  decltype(&::FreeHandle) FreeHandle = nullptr;
  decltype(&::GetNextError) GetNextError = nullptr;
  decltype(&::ExtendedErrorsAvailable) ExtendedErrorsAvailable = nullptr;
  decltype(&::LoggingAvailable) LoggingAvailable = nullptr;

  // False when the library or one of the functions is missing.
  bool Load() { return Bind(LoadLibraryW(L"blockdelta.dll")); }

  // The functions of a library loaded already; false when one is missing.
  bool Bind(HMODULE loaded) {
    module = loaded;
    if (module == nullptr) {
      return false;
    }
    return Find(Init, "Init") && Find(GetDiffBitmap, "GetDiffBitmap") && Find(GetBlock, "GetBlock") &&
           Find(GetFileChangesMap, "GetFileChangesMap") && Find(ExcludeFiles, "ExcludeFiles") &&
           Find(FreeHandle, "FreeHandle") && Find(GetNextError, "GetNextError") &&
           Find(ExtendedErrorsAvailable, "ExtendedErrorsAvailable") && Find(LoggingAvailable, "LoggingAvailable");
  }

  // The newest queued message, or an empty text with code 0 when there is none.
  std::pair<std::uint32_t, std::string> NextError() const {
    std::uint32_t code = 0;
    char text[1024] = {};
    if (GetNextError(&code, text, sizeof text - 1) != 1) {
      return {0, ""};
    }
    return {code, text};
  }

 private:
  template <class F>
  bool Find(F& function, const char* name) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
  }
};

// The folder of the running program, with a trailing backslash.
inline std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

}  // namespace blockdelta::testing
