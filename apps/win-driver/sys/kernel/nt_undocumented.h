/* Kernel exports that the DDK headers in use do not declare. */
#ifndef AGENTDRV_NT_UNDOCUMENTED_H
#define AGENTDRV_NT_UNDOCUMENTED_H

#include <ntifs.h>

NTSYSAPI NTSTATUS NTAPI ZwQuerySystemInformation(ULONG SystemInformationClass, PVOID SystemInformation,
                                                 ULONG SystemInformationLength, PULONG ReturnLength);

/* Keeps a process from finishing its exit while it is examined. */
NTKERNELAPI NTSTATUS NTAPI PsAcquireProcessExitSynchronization(PEPROCESS Process);
NTKERNELAPI VOID NTAPI PsReleaseProcessExitSynchronization(PEPROCESS Process);

/* The exported PsGetCurrentThread, which the DDK headers in use replace by an inline read
 * of the processor block; the export gives the right answer in any kernel, Wine's too. */
extern PETHREAD (NTAPI *const AgentdrvImportedCurrentThread)(VOID) __asm__("__imp_PsGetCurrentThread");

#endif
