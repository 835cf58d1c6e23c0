#pragma once

namespace blockdelta {

// Frees what the library still holds for the process: the handles its caller left open (each
// one's requests under way cancelled and waited for, at most a grace per handle), the run
// buffers kept for later walks and the error queue. For an unload of the library while the
// process goes on; at process exit nothing of the library runs: the system takes it all back
// by itself.
void ReleaseLibrary() noexcept;

}  // namespace blockdelta
