/* Which non-paged pool the running Windows has. Kept free of the kernel headers so that the
 * choice is tested natively. */
#ifndef AGENTDRV_POOL_TYPE_H
#define AGENTDRV_POOL_TYPE_H

#include <stdbool.h>
#include <stdint.h>

/* Non-paged pool that is not executable came with Windows 8 (version 6.2). Windows 7 has
 * only the executable kind, and stops the machine (BAD_POOL_CALLER) when asked for another. */
static inline bool AgentdrvHasNonExecutableNonPagedPool(uint32_t major_version, uint32_t minor_version) {
  return major_version > 6 || (major_version == 6 && minor_version >= 2);
}

#endif
