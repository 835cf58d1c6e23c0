#pragma once

namespace blockdelta {

// Frees what the library still holds for the process: the handles its caller left open and
// the run buffers kept for later walks. For an unload of the library while the process goes
// on; at process exit the system takes it all back by itself.
void ReleaseLibrary() noexcept;

}  // namespace blockdelta
