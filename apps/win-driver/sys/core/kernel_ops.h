/* The kernel services the request logic needs, as a table of functions. The driver
 * fills it with the real kernel; the native tests fill it with a scripted fake. Objects
 * and handles are opaque pointers here; handle-table values are 64-bit integers. */
#ifndef AGENTDRV_KERNEL_OPS_H
#define AGENTDRV_KERNEL_OPS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "agentdrv_status.h"

/* Room for the saved address-space state of an attach (KAPC_STATE, 48 bytes on x64). */
typedef struct agentdrv_attach_state {
  uint64_t opaque[8];
} agentdrv_attach_state;

/* What the request logic reads from a file object. */
typedef struct agentdrv_file_object_facts {
  bool read_access;
  bool write_access;
  bool has_fs_context;
  bool direct_device_open;
  bool has_device_object;
} agentdrv_file_object_facts;

/* What the token of the thread that sent a request says about its caller. */
typedef struct agentdrv_caller_token_facts {
  /* The thread impersonates a client; else it acts with its process's primary token. */
  bool impersonating;
  /* SECURITY_IMPERSONATION_LEVEL of the client token; meaningful when impersonating. */
  uint32_t impersonation_level;
  /* The token that acts (the client token when impersonating) holds the Administrators
   * group enabled, or is the system's. */
  bool administrator;
} agentdrv_caller_token_facts;

#define AGENTDRV_SECURITY_ANONYMOUS 0u
#define AGENTDRV_SECURITY_IDENTIFICATION 1u
#define AGENTDRV_SECURITY_IMPERSONATION 2u
#define AGENTDRV_SECURITY_DELEGATION 3u

/* A device type that no device has: the file object leads to no device. */
#define AGENTDRV_NO_DEVICE UINT32_MAX
#define AGENTDRV_FILE_DEVICE_DISK_FILE_SYSTEM 8u

/* Information classes queried on an open file. */
#define AGENTDRV_FILE_INTERNAL_INFORMATION 6u
#define AGENTDRV_FILE_ID_INFORMATION 59u
#define AGENTDRV_FILE_FS_VOLUME_INFORMATION 1u
#define AGENTDRV_SYSTEM_EXTENDED_HANDLE_INFORMATION 64u

typedef struct agentdrv_kernel_ops {
  void *context;

  /* Non-paged pool, not executable where the running Windows has such pool. NULL when none
   * is left. */
  void *(*allocate_pool)(void *context, size_t size, uint32_t tag);
  void (*free_pool)(void *context, void *block, uint32_t tag);
  /* The extended handle table into buffer; on a length mismatch *needed says how much. */
  agentdrv_status (*query_system_information)(void *context, uint32_t info_class, void *buffer,
                                              uint32_t length, uint32_t *needed);

  uint64_t (*system_process_id)(void *context);
  /* A referenced process, released by dereference_process. */
  agentdrv_status (*lookup_process)(void *context, uint64_t process_id, void **process);
  void (*dereference_process)(void *context, void *process);
  agentdrv_status (*acquire_exit_synchronization)(void *context, void *process);
  void (*release_exit_synchronization)(void *context, void *process);
  void (*attach_to_process)(void *context, void *process, agentdrv_attach_state *state);
  void (*detach_from_process)(void *context, agentdrv_attach_state *state);

  /* References the object behind handle if it is a file object; any other type fails. */
  agentdrv_status (*reference_file_object)(void *context, uint64_t handle, bool kernel_mode,
                                           uint32_t tag, void **file_object);
  void (*dereference_file_object)(void *context, void *file_object, uint32_t tag);
  void (*describe_file_object)(void *context, void *file_object, agentdrv_file_object_facts *facts);
  /* Type of the topmost device attached to the file object's device object. */
  uint32_t (*attached_device_type)(void *context, void *file_object);
  /* Type of the file object's related device object (the file system's device). */
  uint32_t (*related_device_type)(void *context, void *file_object);

  /* Queries the file system that holds the file object directly: a request built here and
   * sent to the file object's device, answered by the file system. Never through a handle
   * to the object, whose query would first wait for the file object's own lock, which a
   * thread of the owner may hold for as long as it likes (see kernel/nt_kernel_ops.c).
   * STATUS_INSUFFICIENT_RESOURCES also when the request could not be built or sent. */
  agentdrv_status (*query_file_information)(void *context, void *file_object, uint32_t info_class,
                                            void *buffer, uint32_t length);
  agentdrv_status (*query_volume_information)(void *context, void *file_object, uint32_t info_class,
                                              void *buffer, uint32_t length);

  /* The token facts of the thread that sent the request. */
  void (*describe_caller_token)(void *context, agentdrv_caller_token_facts *facts);

  /* Runs body(argument). Returns 0, or 1 with *exception_code set when an exception
   * escaped it; the body's frames are gone then, not unwound. */
  int (*call_guarded)(void *context, void (*body)(void *argument), void *argument,
                      uint32_t *exception_code);
  /* FsRtlNormalizeNtstatus: the exception code if it is a status a caller may see, else
   * default_status. */
  agentdrv_status (*normalize_status)(void *context, uint32_t exception_code, agentdrv_status default_status);
  /* A line for the kernel debugger, at error level, printf-style. */
  void (*debug_print)(void *context, const char *format, ...);
} agentdrv_kernel_ops;

#endif
