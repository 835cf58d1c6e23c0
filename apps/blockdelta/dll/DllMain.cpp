// The DLL's entry: its only work of its own is at the unload.
#include <windows.h>

#include "Library.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // FreeLibrary: the process goes on, so nothing may stay behind. At process exit
    // (reserved not NULL) other threads are gone mid-call and nothing is released here, nor
    // by any destructor: the library keeps no static object that has one.
    blockdelta::ReleaseLibrary();
  }
  return TRUE;
}
