#ifndef AGENTDRV_NT_KERNEL_OPS_H
#define AGENTDRV_NT_KERNEL_OPS_H

#include <ntifs.h>

#include "kernel_ops.h"

/* The request logic's services, bound to the running kernel. */
extern const agentdrv_kernel_ops AgentdrvNtKernelOps;

/* Binds the table to the driver's device and to the running Windows, as the driver
 * runtime's opt-in to non-executable pool does: DriverEntry calls it once the device exists
 * and before it can be opened; requests only read what it set. */
void AgentdrvBindNtKernelOps(PDEVICE_OBJECT device);

#endif
