#include "nt_kernel_ops.h"

#include <stdarg.h>

#include "code_placement.h"
#include "guarded_call.h"
#include "nt_undocumented.h"
#include "pool_type.h"

_Static_assert(sizeof(KAPC_STATE) <= sizeof(agentdrv_attach_state), "room for the saved APC state");

/* What the table is bound to (AgentdrvBindNtKernelOps); its context. */
typedef struct nt_binding {
  /* The driver's own device: a completion routine set on its behalf keeps it, and with it
   * the driver's image, until the routine has returned. */
  PDEVICE_OBJECT device;
  POOL_TYPE non_paged_pool;
} nt_binding;

static nt_binding binding = {NULL, NonPagedPool};

/* A build for tests under Wine (AGENTDRV_FOR_WINE_KERNEL) differs in three places only:
 * Wine's kernel lacks the tagged object-manager calls, so it uses the untagged ones, which
 * behave alike apart from the tag; Wine 8's IoSetCompletionRoutineEx is a stub that raises
 * an exception, so it sets the completion routine with IoSetCompletionRoutine; and Wine has
 * no subject contexts (its SeCaptureSubjectContext aborts the process) and runs requests on
 * winedevice.exe's threads, not the caller's, so there every caller reads as an
 * administrator acting with its own token. The shipped driver uses the tagged calls that
 * Windows 7 and later export, keeps its image loaded until a completion routine has
 * returned, and describes the caller's real token. */
#ifdef AGENTDRV_FOR_WINE_KERNEL
#define REFERENCE_BY_HANDLE(handle, type, mode, tag, object) \
  ObReferenceObjectByHandle(handle, 0, type, mode, object, NULL)
#define DEREFERENCE(object, tag) ObDereferenceObject(object)
#define SET_COMPLETION_ROUTINE(device, irp, routine, context) \
  ((void)(device), IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE), STATUS_SUCCESS)
#else
#define REFERENCE_BY_HANDLE(handle, type, mode, tag, object) \
  ObReferenceObjectByHandleWithTag(handle, 0, type, mode, tag, object, NULL)
#define DEREFERENCE(object, tag) ObDereferenceObjectWithTag(object, tag)
#define SET_COMPLETION_ROUTINE(device, irp, routine, context) \
  IoSetCompletionRoutineEx(device, irp, routine, context, TRUE, TRUE, TRUE)
#endif

AGENTDRV_PAGEABLE void AgentdrvBindNtKernelOps(PDEVICE_OBJECT device) {
  RTL_OSVERSIONINFOW version;

  binding.device = device;
  /* Without a version, the pool type that every version has. */
  binding.non_paged_pool = NonPagedPool;
  RtlZeroMemory(&version, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (NT_SUCCESS(RtlGetVersion(&version)) &&
      AgentdrvHasNonExecutableNonPagedPool(version.dwMajorVersion, version.dwMinorVersion)) {
    binding.non_paged_pool = NonPagedPoolNx;
  }
}

AGENTDRV_PAGEABLE static void *nt_allocate_pool(void *context, size_t size, uint32_t tag) {
  const nt_binding *bound = context;

  return ExAllocatePoolWithTag(bound->non_paged_pool, size, tag);
}

AGENTDRV_PAGEABLE static void nt_free_pool(void *context, void *block, uint32_t tag) {
  UNREFERENCED_PARAMETER(context);
  ExFreePoolWithTag(block, tag);
}

AGENTDRV_PAGEABLE static agentdrv_status nt_query_system_information(void *context, uint32_t info_class, void *buffer,
                                                   uint32_t length, uint32_t *needed) {
  ULONG returned = 0;
  NTSTATUS status;

  UNREFERENCED_PARAMETER(context);
  status = ZwQuerySystemInformation(info_class, buffer, length, &returned);
  *needed = returned;
  return status;
}

AGENTDRV_PAGEABLE static uint64_t nt_system_process_id(void *context) {
  UNREFERENCED_PARAMETER(context);
  return (uint64_t)(ULONG_PTR)PsGetProcessId(PsInitialSystemProcess);
}

AGENTDRV_PAGEABLE static agentdrv_status nt_lookup_process(void *context, uint64_t process_id, void **process) {
  PEPROCESS found = NULL;
  NTSTATUS status;

  UNREFERENCED_PARAMETER(context);
  status = PsLookupProcessByProcessId((HANDLE)(ULONG_PTR)process_id, &found);
  *process = found;
  return status;
}

AGENTDRV_PAGEABLE static void nt_dereference_process(void *context, void *process) {
  UNREFERENCED_PARAMETER(context);
  ObDereferenceObject(process);
}

AGENTDRV_PAGEABLE static agentdrv_status nt_acquire_exit_synchronization(void *context, void *process) {
  UNREFERENCED_PARAMETER(context);
  return PsAcquireProcessExitSynchronization((PEPROCESS)process);
}

AGENTDRV_PAGEABLE static void nt_release_exit_synchronization(void *context, void *process) {
  UNREFERENCED_PARAMETER(context);
  PsReleaseProcessExitSynchronization((PEPROCESS)process);
}

AGENTDRV_PAGEABLE static void nt_attach_to_process(void *context, void *process, agentdrv_attach_state *state) {
  UNREFERENCED_PARAMETER(context);
  KeStackAttachProcess((PKPROCESS)process, (PRKAPC_STATE)state);
}

AGENTDRV_PAGEABLE static void nt_detach_from_process(void *context, agentdrv_attach_state *state) {
  UNREFERENCED_PARAMETER(context);
  KeUnstackDetachProcess((PRKAPC_STATE)state);
}

AGENTDRV_PAGEABLE static agentdrv_status nt_reference_file_object(void *context, uint64_t handle, bool kernel_mode,
                                                uint32_t tag, void **file_object) {
  PVOID object = NULL;
  NTSTATUS status;

  UNREFERENCED_PARAMETER(context);
  UNREFERENCED_PARAMETER(tag);
  status = REFERENCE_BY_HANDLE((HANDLE)(ULONG_PTR)handle, *IoFileObjectType,
                               kernel_mode ? KernelMode : UserMode, tag, &object);
  *file_object = object;
  return status;
}

AGENTDRV_PAGEABLE static void nt_dereference_file_object(void *context, void *file_object, uint32_t tag) {
  UNREFERENCED_PARAMETER(context);
  UNREFERENCED_PARAMETER(tag);
  DEREFERENCE(file_object, tag);
}

AGENTDRV_PAGEABLE static void nt_describe_file_object(void *context, void *file_object, agentdrv_file_object_facts *facts) {
  const FILE_OBJECT *file = file_object;

  UNREFERENCED_PARAMETER(context);
  facts->read_access = file->ReadAccess != FALSE;
  facts->write_access = file->WriteAccess != FALSE;
  facts->has_fs_context = file->FsContext != NULL;
  facts->direct_device_open = (file->Flags & FO_DIRECT_DEVICE_OPEN) != 0;
  facts->has_device_object = file->DeviceObject != NULL;
}

AGENTDRV_PAGEABLE static uint32_t nt_attached_device_type(void *context, void *file_object) {
  PFILE_OBJECT file = file_object;
  PDEVICE_OBJECT top;
  uint32_t type;

  UNREFERENCED_PARAMETER(context);
  if (file->DeviceObject == NULL) return AGENTDRV_NO_DEVICE;
  /* The referenced form: the stack may change while we look at its top. */
  top = IoGetAttachedDeviceReference(file->DeviceObject);
  if (top == NULL) return AGENTDRV_NO_DEVICE;
  type = top->DeviceType;
  ObDereferenceObject(top);
  return type;
}

AGENTDRV_PAGEABLE static uint32_t nt_related_device_type(void *context, void *file_object) {
  PDEVICE_OBJECT device;

  UNREFERENCED_PARAMETER(context);
  device = IoGetRelatedDeviceObject((PFILE_OBJECT)file_object);
  return device != NULL ? device->DeviceType : AGENTDRV_NO_DEVICE;
}

/* Runs when the file system completes a query: may run at DISPATCH_LEVEL, so it stays
 * resident. It keeps the request, which send_query frees. Once it has set the event, the
 * request may end and the driver be stopped while it still returns: it is set on the
 * driver's own device (IoSetCompletionRoutineEx), which keeps the device, and with it the
 * image, until it has returned. */
static NTSTATUS NTAPI query_completed(PDEVICE_OBJECT device, PIRP irp, PVOID done) {
  UNREFERENCED_PARAMETER(device);
  UNREFERENCED_PARAMETER(irp);
  KeSetEvent((PKEVENT)done, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

/* A query request built here and sent straight to the file system, as the I/O manager
 * would send it, without the I/O manager's own step before: for a file object opened for
 * synchronous I/O, NtQueryInformationFile and NtQueryVolumeInformationFile (and so any
 * query through a handle) first take the file object's lock, and wait for it without end
 * while a thread of the owner holds it (a synchronous directory-change wait, a read that
 * waits for a byte-range lock). The file system itself takes no such lock for a query.
 * The file object stays referenced by the caller for the whole request. */
AGENTDRV_PAGEABLE static NTSTATUS send_query(const nt_binding *bound, PFILE_OBJECT file, UCHAR major_function,
                                             uint32_t info_class, void *buffer, uint32_t length) {
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
  PIO_STACK_LOCATION stack;
  KEVENT done;
  NTSTATUS status;
  PIRP irp;

  if (device == NULL) return STATUS_INVALID_DEVICE_REQUEST;
  irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  irp->AssociatedIrp.SystemBuffer = buffer;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = AgentdrvImportedCurrentThread();
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;

  stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major_function;
  stack->FileObject = file;
  if (major_function == IRP_MJ_QUERY_INFORMATION) {
    stack->Parameters.QueryFile.Length = length;
    stack->Parameters.QueryFile.FileInformationClass = (FILE_INFORMATION_CLASS)info_class;
  } else {
    stack->Parameters.QueryVolume.Length = length;
    stack->Parameters.QueryVolume.FsInformationClass = (FS_INFORMATION_CLASS)info_class;
  }
  /* Keeping the device takes a small block of non-paged pool, given back once the routine
   * has run (on success, error and cancel alike). Without it the request is not sent: it
   * would complete with no routine to end it. */
  status = SET_COMPLETION_ROUTINE(bound->device, irp, query_completed, &done);
  if (!NT_SUCCESS(status)) {
    IoFreeIrp(irp);
    return status;
  }

  if (IoCallDriver(device, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
  }
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

AGENTDRV_PAGEABLE static agentdrv_status nt_query_file_information(void *context, void *file_object, uint32_t info_class,
                                                 void *buffer, uint32_t length) {
  return send_query(context, file_object, IRP_MJ_QUERY_INFORMATION, info_class, buffer, length);
}

AGENTDRV_PAGEABLE static agentdrv_status nt_query_volume_information(void *context, void *file_object, uint32_t info_class,
                                                   void *buffer, uint32_t length) {
  return send_query(context, file_object, IRP_MJ_QUERY_VOLUME_INFORMATION, info_class, buffer, length);
}

#ifdef AGENTDRV_FOR_WINE_KERNEL
AGENTDRV_PAGEABLE static void nt_describe_caller_token(void *context, agentdrv_caller_token_facts *facts) {
  UNREFERENCED_PARAMETER(context);
  facts->impersonating = false;
  facts->impersonation_level = 0;
  facts->administrator = true;
}
#else
/* The request runs in the caller's thread: its token is the one to judge. */
AGENTDRV_PAGEABLE static void nt_describe_caller_token(void *context, agentdrv_caller_token_facts *facts) {
  SECURITY_SUBJECT_CONTEXT subject;

  UNREFERENCED_PARAMETER(context);
  SeCaptureSubjectContext(&subject);
  SeLockSubjectContext(&subject);
  facts->impersonating = subject.ClientToken != NULL;
  facts->impersonation_level = (uint32_t)subject.ImpersonationLevel;
  /* The client token when the thread impersonates, else the primary one. */
  facts->administrator = SeTokenIsAdmin(SeQuerySubjectContextToken(&subject)) != FALSE;
  SeUnlockSubjectContext(&subject);
  SeReleaseSubjectContext(&subject);
}
#endif

AGENTDRV_PAGEABLE static int nt_call_guarded(void *context, void (*body)(void *argument), void *argument,
                           uint32_t *exception_code) {
  UNREFERENCED_PARAMETER(context);
  return AgentdrvCallGuarded(body, argument, exception_code);
}

AGENTDRV_PAGEABLE static agentdrv_status nt_normalize_status(void *context, uint32_t exception_code, agentdrv_status default_status) {
  UNREFERENCED_PARAMETER(context);
  return FsRtlNormalizeNtstatus((NTSTATUS)exception_code, default_status);
}

AGENTDRV_PAGEABLE static void nt_debug_print(void *context, const char *format, ...) {
  va_list arguments;

  UNREFERENCED_PARAMETER(context);
  va_start(arguments, format);
  vDbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, format, arguments);
  va_end(arguments);
}

const agentdrv_kernel_ops AgentdrvNtKernelOps = {
  .context = &binding,
  .allocate_pool = nt_allocate_pool,
  .free_pool = nt_free_pool,
  .query_system_information = nt_query_system_information,
  .system_process_id = nt_system_process_id,
  .lookup_process = nt_lookup_process,
  .dereference_process = nt_dereference_process,
  .acquire_exit_synchronization = nt_acquire_exit_synchronization,
  .release_exit_synchronization = nt_release_exit_synchronization,
  .attach_to_process = nt_attach_to_process,
  .detach_from_process = nt_detach_from_process,
  .reference_file_object = nt_reference_file_object,
  .dereference_file_object = nt_dereference_file_object,
  .describe_file_object = nt_describe_file_object,
  .attached_device_type = nt_attached_device_type,
  .related_device_type = nt_related_device_type,
  .query_file_information = nt_query_file_information,
  .query_volume_information = nt_query_volume_information,
  .describe_caller_token = nt_describe_caller_token,
  .call_guarded = nt_call_guarded,
  .normalize_status = nt_normalize_status,
  .debug_print = nt_debug_print,
};
