/* The open-files driver: one device, create and close that do nothing, and the one
 * buffered device-control request whose answer the request logic in core/ writes. */
#include <ntifs.h>

#include "code_placement.h"
#include "nt_kernel_ops.h"
#include "open_files.h"

#define DEVICE_NAME L"\\Device\\VantrelAgentDriver"
/* The I/O manager keeps user-visible device names under \DosDevices, so this link is what a
   program opens through the Win32 device namespace; the \Device name alone is not reachable that
   way. */
#define LINK_NAME L"\\DosDevices\\VantrelAgentDriver"

DRIVER_INITIALIZE DriverEntry;
static DRIVER_DISPATCH DispatchCreateClose;
static DRIVER_DISPATCH DispatchDeviceControl;
static DRIVER_UNLOAD AgentDriverUnload;

/* There is no per-handle state, so opening and closing succeed without work. The status goes into
   the request before IoCompleteRequest, because the request may be freed as soon as it is
   completed. */
AGENTDRV_PAGEABLE static NTSTATUS NTAPI DispatchCreateClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UNREFERENCED_PARAMETER(DeviceObject);
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

AGENTDRV_PAGEABLE static NTSTATUS NTAPI DispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  uint64_t information = 0;
  NTSTATUS status;

  UNREFERENCED_PARAMETER(DeviceObject);
  /* The method is buffered, so SystemBuffer is kernel memory shared by input and output, and the
     answer is written there rather than to the caller's address. */
  status = AnswerDeviceControl(&AgentdrvNtKernelOps, stack->Parameters.DeviceIoControl.IoControlCode,
                               stack->Parameters.DeviceIoControl.OutputBufferLength,
                               Irp->AssociatedIrp.SystemBuffer, &information);
  Irp->IoStatus.Status = status;
  /* For a buffered request this is the number of bytes the I/O manager may copy back to the
     caller, so it has to stay within the output length, as AnswerDeviceControl promises. */
  Irp->IoStatus.Information = (ULONG_PTR)information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  /* Returned from the local variable, since Irp must not be read after its completion. */
  return status;
}

/* A security identifier with up to two sub-authorities, laid out as the system's SID. */
typedef struct small_sid {
  UCHAR revision;
  /* Readers of the SID use only this many sub-authorities, so the one-part system SID can share
     the type and leave its second slot 0. */
  UCHAR sub_authority_count;
  UCHAR identifier_authority[6];
  ULONG sub_authority[2];
} small_sid;

/* S-1-5-18 and S-1-5-32-544. */
static const small_sid local_system_sid = {SID_REVISION, 1, {0, 0, 0, 0, 0, 5}, {SECURITY_LOCAL_SYSTEM_RID, 0}};
static const small_sid administrators_sid = {SID_REVISION, 2, {0, 0, 0, 0, 0, 5},
                                             {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};

/* The list names every file of every user: only the system and administrators may open
 * the device at all (with FILE_DEVICE_SECURE_OPEN this holds for any name below it too).
 * Each request checks its caller once more. */
static NTSTATUS RestrictDeviceToAdministrators(PDEVICE_OBJECT device) {
  /* ULONG elements give the alignment an ACL needs. The 64 bytes hold the 8-byte ACL header, a
     20-byte entry for the system (8 plus a 12-byte SID) and a 24-byte entry for administrators (8
     plus a 16-byte SID), 52 in all; another entry needs this sum redone. */
  ULONG acl_area[16];
  PACL acl = (PACL)acl_area;
  SECURITY_DESCRIPTOR descriptor;
  HANDLE handle = NULL;
  NTSTATUS status;

  /* Each step runs only if the ones before it succeeded, so the first failure is the status
     returned and a half-built descriptor is never applied. */
  status = RtlCreateAcl(acl, sizeof acl_area, ACL_REVISION);
  if (NT_SUCCESS(status)) status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, (PSID)&local_system_sid);
  if (NT_SUCCESS(status)) status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, (PSID)&administrators_sid);
  if (NT_SUCCESS(status)) status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  /* The descriptor only points at acl, so both stack variables must stay alive until
     ZwSetSecurityObject has returned. */
  if (NT_SUCCESS(status)) status = RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE);
  if (NT_SUCCESS(status)) {
    /* A kernel handle keeps user mode from using it while it is open, and WRITE_DAC is the one
       right that replacing the DACL requires. */
    status = ObOpenObjectByPointer(device, OBJ_KERNEL_HANDLE, NULL, WRITE_DAC, NULL, KernelMode, &handle);
  }
  if (NT_SUCCESS(status)) {
    status = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, &descriptor);
    ZwClose(handle);
  }
  return status;
}

AGENTDRV_PAGEABLE static VOID NTAPI AgentDriverUnload(PDRIVER_OBJECT DriverObject) {
  UNICODE_STRING link_name = RTL_CONSTANT_STRING(LINK_NAME);

  /* The link goes first, so that its name never leads to a deleted device. */
  IoDeleteSymbolicLink(&link_name);
  if (DriverObject->DeviceObject != NULL) IoDeleteDevice(DriverObject->DeviceObject);
}

/* The device is bound and restricted before the dispatch routines and the link are set up. Every
   failure after its creation deletes it here, because the system does not call DriverUnload when
   DriverEntry fails. */
NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  UNICODE_STRING device_name = RTL_CONSTANT_STRING(DEVICE_NAME);
  UNICODE_STRING link_name = RTL_CONSTANT_STRING(LINK_NAME);
  PDEVICE_OBJECT device = NULL;
  NTSTATUS status;

  UNREFERENCED_PARAMETER(RegistryPath);
  status = IoCreateDevice(DriverObject, 0, &device_name, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN,
                          FALSE, &device);
  if (!NT_SUCCESS(status)) goto exit;
  AgentdrvBindNtKernelOps(device);
  status = RestrictDeviceToAdministrators(device);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    goto exit;
  }

  DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  DriverObject->DriverUnload = AgentDriverUnload;

  /* Last step that can fail: when it does, no link exists and only the device has to be undone. */
  status = IoCreateSymbolicLink(&link_name, &device_name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    goto exit;
  }
  status = STATUS_SUCCESS;

exit:
  return status;
}
