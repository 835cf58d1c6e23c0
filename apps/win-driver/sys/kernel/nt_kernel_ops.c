#include "nt_kernel_ops.h"

#include <stdarg.h>

#include "code_placement.h"
#include "guarded_call.h"
#include "nt_undocumented.h"

_Static_assert(sizeof(KAPC_STATE) <= sizeof(agentdrv_attach_state), "room for the saved APC state");

/* A build for tests under Wine (AGENTDRV_FOR_WINE_KERNEL) differs in two places only:
 * Wine's kernel lacks the tagged object-manager calls, so it uses the untagged ones, which
 * behave alike apart from the tag; and Wine has no subject contexts (its
 * SeCaptureSubjectContext aborts the process) and runs requests on winedevice.exe's
 * threads, not the caller's, so there it lets every caller ask. The shipped driver uses
 * the tagged calls that Windows 7 and later export and checks the caller. */
#ifdef AGENTDRV_FOR_WINE_KERNEL
#define REFERENCE_BY_HANDLE(handle, type, mode, tag, object) \
  ObReferenceObjectByHandle(handle, 0, type, mode, object, NULL)
#define DEREFERENCE(object, tag) ObDereferenceObject(object)
#define OPEN_BY_POINTER(object, type, tag, handle) \
  ObOpenObjectByPointer(object, OBJ_KERNEL_HANDLE, NULL, 0, type, KernelMode, handle)
#else
#define REFERENCE_BY_HANDLE(handle, type, mode, tag, object) \
  ObReferenceObjectByHandleWithTag(handle, 0, type, mode, tag, object, NULL)
#define DEREFERENCE(object, tag) ObDereferenceObjectWithTag(object, tag)
#define OPEN_BY_POINTER(object, type, tag, handle) \
  ObOpenObjectByPointerWithTag(object, OBJ_KERNEL_HANDLE, NULL, 0, type, KernelMode, tag, handle)
#endif

AGENTDRV_PAGEABLE static void *nt_allocate_pool(void *context, size_t size, uint32_t tag) {
  UNREFERENCED_PARAMETER(context);
  return ExAllocatePoolWithTag(NonPagedPoolNx, size, tag);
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

AGENTDRV_PAGEABLE static agentdrv_status nt_open_kernel_handle(void *context, void *file_object, uint32_t tag, void **handle) {
  HANDLE opened = NULL;
  NTSTATUS status;

  UNREFERENCED_PARAMETER(context);
  UNREFERENCED_PARAMETER(tag);
  status = OPEN_BY_POINTER(file_object, *IoFileObjectType, tag, &opened);
  *handle = opened;
  return status;
}

AGENTDRV_PAGEABLE static void nt_close_kernel_handle(void *context, void *handle) {
  UNREFERENCED_PARAMETER(context);
  ZwClose(handle);
}

AGENTDRV_PAGEABLE static agentdrv_status nt_query_file_information(void *context, void *handle, uint32_t info_class,
                                                 void *buffer, uint32_t length) {
  IO_STATUS_BLOCK io_status;

  UNREFERENCED_PARAMETER(context);
  return ZwQueryInformationFile(handle, &io_status, buffer, length, (FILE_INFORMATION_CLASS)info_class);
}

AGENTDRV_PAGEABLE static agentdrv_status nt_query_volume_information(void *context, void *handle, uint32_t info_class,
                                                   void *buffer, uint32_t length) {
  IO_STATUS_BLOCK io_status;

  UNREFERENCED_PARAMETER(context);
  return ZwQueryVolumeInformationFile(handle, &io_status, buffer, length, (FS_INFORMATION_CLASS)info_class);
}

#ifdef AGENTDRV_FOR_WINE_KERNEL
AGENTDRV_PAGEABLE static bool nt_caller_is_administrator(void *context) {
  UNREFERENCED_PARAMETER(context);
  return true;
}
#else
/* The request runs in the caller's thread: its token is the one to judge. */
AGENTDRV_PAGEABLE static bool nt_caller_is_administrator(void *context) {
  SECURITY_SUBJECT_CONTEXT subject;
  bool administrator;

  UNREFERENCED_PARAMETER(context);
  SeCaptureSubjectContext(&subject);
  SeLockSubjectContext(&subject);
  administrator = SeTokenIsAdmin(SeQuerySubjectContextToken(&subject)) != FALSE;
  SeUnlockSubjectContext(&subject);
  SeReleaseSubjectContext(&subject);
  return administrator;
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
  .context = NULL,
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
  .open_kernel_handle = nt_open_kernel_handle,
  .close_kernel_handle = nt_close_kernel_handle,
  .query_file_information = nt_query_file_information,
  .query_volume_information = nt_query_volume_information,
  .caller_is_administrator = nt_caller_is_administrator,
  .call_guarded = nt_call_guarded,
  .normalize_status = nt_normalize_status,
  .debug_print = nt_debug_print,
};
