/* Kernel exports that the DDK headers in use do not declare. */
#ifndef AGENTDRV_NT_UNDOCUMENTED_H
#define AGENTDRV_NT_UNDOCUMENTED_H

#include <ntifs.h>

NTSYSAPI NTSTATUS NTAPI ZwQuerySystemInformation(ULONG SystemInformationClass, PVOID SystemInformation,
                                                 ULONG SystemInformationLength, PULONG ReturnLength);

/* Keeps a process from finishing its exit while it is examined. */
NTKERNELAPI NTSTATUS NTAPI PsAcquireProcessExitSynchronization(PEPROCESS Process);
NTKERNELAPI VOID NTAPI PsReleaseProcessExitSynchronization(PEPROCESS Process);

#endif
