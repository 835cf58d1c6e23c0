// The unload of a DLL that links the C++ runtime in (-static), as every DLL of the system does.
#pragma once

namespace dll_unload {

// What the DLL frees of its own when FreeLibrary unloads it while the process goes on, before
// the runtime's own memory goes; each DLL defines it (nothing_kept.cpp for one that keeps
// nothing). Never called at process exit: other threads were stopped there mid-call, and the
// system takes everything back by itself.
void ReleaseLibrary() noexcept;

}  // namespace dll_unload
