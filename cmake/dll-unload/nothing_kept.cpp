// For a DLL that keeps nothing of its own for the process: the JNI libraries, whose every
// native object crosses to Java as a handle and is released through a native method.
#include "dll_unload.h"

void dll_unload::ReleaseLibrary() noexcept {}
