// The DLL's entry: its only work is at the unload. Each DLL holds a copy of the C++ runtime of
// its own, which allocates its emergency exception pool (about 73 KiB) when the DLL is loaded
// and gives it back only in __gnu_cxx::__freeres. A process that loads and frees the DLL again
// and again (a caller per backup, a Java class loader that is collected) would otherwise lose
// one pool each time. At process exit (reserved not NULL) nothing runs here.
#include <windows.h>

#include "dll_unload.h"

namespace __gnu_cxx {
// libstdc++'s own, declared in none of its headers.
void __freeres() noexcept;
}  // namespace __gnu_cxx

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    dll_unload::ReleaseLibrary();
    __gnu_cxx::__freeres();
  }
  return TRUE;
}
