#ifndef AGENTDRV_NT_KERNEL_OPS_H
#define AGENTDRV_NT_KERNEL_OPS_H

#include "kernel_ops.h"

/* The request logic's services, bound to the running kernel. */
extern const agentdrv_kernel_ops AgentdrvNtKernelOps;

#endif
