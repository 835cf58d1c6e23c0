#include "open_files.h"

#include <string.h>

#include "code_placement.h"
#include "pool_tags.h"

/* Layout of the extended handle table (SYSTEM_HANDLE_INFORMATION_EX on x64): an 8-byte
 * entry count, 8 reserved bytes, then 40-byte entries. */
#define TABLE_HEADER_SIZE 16u
#define TABLE_ENTRY_SIZE 40u
#define ENTRY_PROCESS_ID_OFFSET 8u
#define ENTRY_HANDLE_VALUE_OFFSET 16u

/* The first query asks for room for the header and one entry; later ones round the
 * reported need down to this step and add one step. */
#define TABLE_FIRST_SIZE (TABLE_HEADER_SIZE + TABLE_ENTRY_SIZE)
#define TABLE_GROWTH_STEP 0x10000u

/* A System-process handle value becomes a kernel handle with its upper 33 bits set. */
#define KERNEL_HANDLE_BITS 0xFFFFFFFF80000000ull
#define HANDLE_TOP_BIT 0x8000000000000000ull

/* FILE_ID_INFORMATION: 8-byte volume serial number, 16-byte file id. */
#define FILE_ID_INFORMATION_SIZE 24u
/* FILE_FS_VOLUME_INFORMATION: creation time (8), serial number (4), label length (4),
 * supports objects (1), then the label, up to 32 UTF-16 characters; rounded up to 8. */
#define FS_VOLUME_LABEL_OFFSET 18u
#define FS_VOLUME_LONGEST_LABEL_BYTES 64u
#define FS_VOLUME_INFORMATION_SIZE 88u
#define FS_VOLUME_SERIAL_OFFSET 8u
#define FILE_INTERNAL_INFORMATION_SIZE 8u
_Static_assert(FS_VOLUME_INFORMATION_SIZE >= FS_VOLUME_LABEL_OFFSET + FS_VOLUME_LONGEST_LABEL_BYTES,
               "room for the longest volume label");

AGENTDRV_PAGEABLE static uint64_t read_le64(const uint8_t *bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

AGENTDRV_PAGEABLE static uint32_t read_le32(const uint8_t *bytes) {
  return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
         ((uint32_t)bytes[3] << 24);
}

AGENTDRV_PAGEABLE static void write_le32(uint8_t *bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

AGENTDRV_PAGEABLE uint64_t AgentdrvRequiredLength(uint32_t count) {
  return AGENTDRV_LIST_HEADER_SIZE + (uint64_t)AGENTDRV_RECORD_SIZE * count;
}

AGENTDRV_PAGEABLE int AgentdrvRecordFits(uint32_t length, uint64_t index) {
  /* index is below 2^32 in practice, so the product stays far from 2^64. */
  if (index >= UINT32_MAX) return 0;
  return AGENTDRV_LIST_HEADER_SIZE + AGENTDRV_RECORD_SIZE * (index + 1) <= (uint64_t)length;
}

/* Marks the step under way, for the report of an exception. */
#define STEP(request) ((request)->line = __LINE__)

/* Every release below first takes the held item out of the request and only then gives
 * it back: a release that raises after doing its work must not leave the item where the
 * exception path would give it back a second time. */

AGENTDRV_PAGEABLE static void release_table(agentdrv_request *request) {
  void *table = request->table;

  request->table = NULL;
  if (table != NULL) request->ops->free_pool(request->ops->context, table, AGENTDRV_TAG_HANDLE_TABLE);
}

AGENTDRV_PAGEABLE void *QuerySystemHandleTable(agentdrv_request *request, uint32_t *size) {
  const agentdrv_kernel_ops *ops = request->ops;
  uint32_t length = TABLE_FIRST_SIZE;

  for (uint32_t round = 1;; ++round) {
    uint32_t needed = 0, next_length;
    agentdrv_status status;

    STEP(request);
    request->table = ops->allocate_pool(ops->context, length, AGENTDRV_TAG_HANDLE_TABLE);
    if (request->table == NULL) break;
    memset(request->table, 0, length);
    STEP(request);
    status = ops->query_system_information(ops->context, AGENTDRV_SYSTEM_EXTENDED_HANDLE_INFORMATION,
                                           request->table, length, &needed);
    if (status == AGENTDRV_STATUS_SUCCESS) {
      *size = length;
      break;
    }
    release_table(request);
    if (status != AGENTDRV_STATUS_INFO_LENGTH_MISMATCH) break;
    if (round >= AGENTDRV_TABLE_QUERY_ROUNDS) break;
    /* A need this close to 4 GiB cannot be met: the rounded size would wrap. */
    if (needed >= UINT32_MAX - TABLE_GROWTH_STEP + 1) break;
    next_length = (needed & ~(TABLE_GROWTH_STEP - 1)) + TABLE_GROWTH_STEP;
    /* Asking again for no more room would get the same answer for ever. */
    if (next_length <= length) break;
    length = next_length;
  }
  return request->table;
}

/* Volume serial number and file id of an open file; 0 when both were read. */
AGENTDRV_PAGEABLE static int read_file_identity(agentdrv_request *request, uint8_t identity[24]) {
  const agentdrv_kernel_ops *ops = request->ops;
  void *file_object = request->file_object;
  uint8_t id_information[FILE_ID_INFORMATION_SIZE];
  uint8_t internal[FILE_INTERNAL_INFORMATION_SIZE];
  uint8_t volume[FS_VOLUME_INFORMATION_SIZE];
  agentdrv_status id_status, internal_status, volume_status;

  memset(id_information, 0, sizeof id_information);
  STEP(request);
  id_status = ops->query_file_information(ops->context, file_object, AGENTDRV_FILE_ID_INFORMATION, id_information,
                                          sizeof id_information);
  if (AGENTDRV_SUCCEEDED(id_status)) {
    memcpy(identity, id_information, sizeof id_information);
    return 0;
  }
  /* A query that could not be sent or answered for want of memory says nothing about the
   * file system: on one with 128-bit ids the older pair would give the file another
   * identity than its own. */
  if (id_status == AGENTDRV_STATUS_INSUFFICIENT_RESOURCES) return -1;

  /* File systems without 128-bit ids: the 32-bit serial number and the 64-bit index. */
  memset(internal, 0, sizeof internal);
  memset(volume, 0, sizeof volume);
  STEP(request);
  internal_status = ops->query_file_information(ops->context, file_object, AGENTDRV_FILE_INTERNAL_INFORMATION,
                                                internal, sizeof internal);
  STEP(request);
  volume_status = ops->query_volume_information(ops->context, file_object, AGENTDRV_FILE_FS_VOLUME_INFORMATION,
                                                volume, sizeof volume);
  /* The area holds the longest label a volume may have; should a file system still answer
   * buffer overflow, it has filled the fixed part, serial number included. */
  if (volume_status == AGENTDRV_STATUS_BUFFER_OVERFLOW) volume_status = AGENTDRV_STATUS_SUCCESS;
  if (!AGENTDRV_SUCCEEDED(internal_status) || !AGENTDRV_SUCCEEDED(volume_status)) return -1;
  memset(identity, 0, 24);
  write_le32(identity, read_le32(volume + FS_VOLUME_SERIAL_OFFSET));
  memcpy(identity + 8, internal, sizeof internal);
  return 0;
}

/* The device a file object was opened on, as far as the disk-file-system rule needs. */
AGENTDRV_PAGEABLE static uint32_t device_type_of(agentdrv_request *request, const agentdrv_file_object_facts *facts) {
  const agentdrv_kernel_ops *ops = request->ops;

  STEP(request);
  if (facts->direct_device_open) {
    if (!facts->has_device_object) return AGENTDRV_NO_DEVICE;
    return ops->attached_device_type(ops->context, request->file_object);
  }
  return ops->related_device_type(ops->context, request->file_object);
}

/* Leaves the process whose handle is examined: detaches from it, lets it exit and drops
 * the reference to it, in that order, as far as each is held. */
AGENTDRV_PAGEABLE static void leave_process(agentdrv_request *request) {
  const agentdrv_kernel_ops *ops = request->ops;
  void *process = request->process;

  if (request->attached) {
    request->attached = false;
    ops->detach_from_process(ops->context, &request->attach_state);
  }
  if (request->exit_synchronized) {
    request->exit_synchronized = false;
    ops->release_exit_synchronization(ops->context, process);
  }
  request->process = NULL;
  if (process != NULL) ops->dereference_process(ops->context, process);
}

/* Gives back what the examination of one handle holds, in reverse order. */
AGENTDRV_PAGEABLE static void release_entry(agentdrv_request *request) {
  const agentdrv_kernel_ops *ops = request->ops;
  void *file_object = request->file_object;

  request->file_object = NULL;
  if (file_object != NULL) ops->dereference_file_object(ops->context, file_object, AGENTDRV_TAG_FILE_OBJECT);
  leave_process(request);
}

/* Examines one handle of the table. Returns 1 and fills record when it is a file held
 * open for reading or writing on a disk file system, else 0.
 *
 * The process is entered (referenced, kept from exiting, attached to) only to find the
 * object behind its handle, and left as soon as the file object is referenced, before the
 * file system is asked anything: I/O sent while attached to another process may never
 * complete, and a file system answered by a user-mode process (a redirector, a virtualised
 * file system), maybe the very one examined, cannot answer while that process is kept from
 * exiting. The reference keeps the file object whatever the process does meanwhile. */
AGENTDRV_PAGEABLE static int examine_handle(agentdrv_request *request, uint64_t process_id, uint64_t handle_value,
                          uint8_t record[AGENTDRV_RECORD_SIZE]) {
  const agentdrv_kernel_ops *ops = request->ops;
  agentdrv_file_object_facts facts;
  uint8_t identity[24];
  void *process = NULL;
  void *file_object = NULL;
  bool kernel_mode;
  int qualifies = 0;

  STEP(request);
  if (!AGENTDRV_SUCCEEDED(ops->lookup_process(ops->context, process_id, &process))) goto exit;
  request->process = process;
  STEP(request);
  if (!AGENTDRV_SUCCEEDED(ops->acquire_exit_synchronization(ops->context, request->process))) goto exit;
  request->exit_synchronized = true;
  STEP(request);
  ops->attach_to_process(ops->context, request->process, &request->attach_state);
  request->attached = true;

  kernel_mode = process_id == ops->system_process_id(ops->context);
  if (kernel_mode) {
    handle_value |= KERNEL_HANDLE_BITS;
  } else if (handle_value & HANDLE_TOP_BIT) {
    goto exit;
  }
  STEP(request);
  if (!AGENTDRV_SUCCEEDED(ops->reference_file_object(ops->context, handle_value, kernel_mode,
                                                     AGENTDRV_TAG_FILE_OBJECT, &file_object))) {
    goto exit;
  }
  request->file_object = file_object;
  STEP(request);
  leave_process(request);

  memset(&facts, 0, sizeof facts);
  STEP(request);
  ops->describe_file_object(ops->context, request->file_object, &facts);
  if (!facts.read_access && !facts.write_access) goto exit;
  if (!facts.has_fs_context) goto exit;
  if (device_type_of(request, &facts) != AGENTDRV_FILE_DEVICE_DISK_FILE_SYSTEM) goto exit;

  if (read_file_identity(request, identity) != 0) goto exit;

  memset(record, 0, AGENTDRV_RECORD_SIZE);
  record[0] = facts.read_access ? 1 : 0;
  record[1] = facts.write_access ? 1 : 0;
  memcpy(record + 8, identity, sizeof identity);
  qualifies = 1;

exit:
  STEP(request);
  release_entry(request);
  return qualifies;
}

AGENTDRV_PAGEABLE agentdrv_status EnumerateOpenFiles(agentdrv_request *request, uint32_t length, void *buffer,
                                   uint64_t *information) {
  uint8_t *out = buffer;
  const uint8_t *table;
  uint32_t table_size = 0;
  uint64_t entries, capacity, i;
  uint32_t count = 0;

  if (length < AGENTDRV_MINIMUM_OUTPUT_LENGTH) return AGENTDRV_STATUS_INVALID_PARAMETER_1;
  if (buffer == NULL) return AGENTDRV_STATUS_INVALID_PARAMETER_2;
  if (information == NULL) return AGENTDRV_STATUS_INVALID_PARAMETER_3;

  memset(out, 0, AGENTDRV_LIST_HEADER_SIZE);
  request->status = AGENTDRV_STATUS_SUCCESS;
  table = QuerySystemHandleTable(request, &table_size);
  if (table == NULL) {
    request->status = AGENTDRV_STATUS_INSUFFICIENT_RESOURCES;
    goto exit;
  }

  /* Never walk past the snapshot, whatever its count says. */
  entries = read_le64(table);
  capacity = (table_size - TABLE_HEADER_SIZE) / TABLE_ENTRY_SIZE;
  if (entries > capacity) entries = capacity;

  for (i = 0; i < entries && count < UINT32_MAX; ++i) {
    const uint8_t *entry = table + TABLE_HEADER_SIZE + TABLE_ENTRY_SIZE * i;
    uint64_t process_id = read_le64(entry + ENTRY_PROCESS_ID_OFFSET);
    uint64_t handle_value = read_le64(entry + ENTRY_HANDLE_VALUE_OFFSET);
    uint8_t record[AGENTDRV_RECORD_SIZE];

    if (process_id == 0 || handle_value == 0) continue;
    if (!examine_handle(request, process_id, handle_value, record)) continue;
    STEP(request);
    if (AgentdrvRecordFits(length, count)) {
      memcpy(out + AGENTDRV_LIST_HEADER_SIZE + (size_t)AGENTDRV_RECORD_SIZE * count, record, sizeof record);
    } else {
      request->status = AGENTDRV_STATUS_BUFFER_TOO_SMALL;
    }
    ++count;
  }

  write_le32(out, count);
  *information = AgentdrvRequiredLength(count);

exit:
  STEP(request);
  release_table(request);
  return request->status;
}

typedef agentdrv_status (*request_handler)(agentdrv_request *request, uint32_t length, void *buffer,
                                           uint64_t *information);

typedef struct request_entry {
  uint32_t control_code;
  uint32_t minimum_output_length;
  /* The list names every file of every user: only administrators and the system may ask. */
  bool administrators_only;
  request_handler handler;
} request_entry;

static const request_entry requests[] = {
  {IOCTL_QUERY_OPEN_FILES, AGENTDRV_MINIMUM_OUTPUT_LENGTH, true, EnumerateOpenFiles},
};
_Static_assert(sizeof requests / sizeof requests[0] == 1, "one request per control code");

typedef struct guarded_call {
  agentdrv_request *request;
  const request_entry *entry;
  uint32_t output_length;
  void *system_buffer;
} guarded_call;

AGENTDRV_PAGEABLE static void run_request(void *argument) {
  guarded_call *call = argument;

  STEP(call->request);
  call->request->status =
      call->entry->handler(call->request, call->output_length, call->system_buffer, &call->request->information);
}

AGENTDRV_PAGEABLE bool AgentdrvCallerMayAsk(const agentdrv_caller_token_facts *token) {
  if (!token->administrator) return false;
  if (!token->impersonating) return true;
  return token->impersonation_level >= AGENTDRV_SECURITY_IMPERSONATION;
}

AGENTDRV_PAGEABLE static bool caller_may_ask(const agentdrv_kernel_ops *ops) {
  agentdrv_caller_token_facts token;

  /* Anything the kernel leaves unsaid reads as no rights at all. */
  memset(&token, 0, sizeof token);
  ops->describe_caller_token(ops->context, &token);
  return AgentdrvCallerMayAsk(&token);
}

AGENTDRV_PAGEABLE agentdrv_status AnswerDeviceControl(const agentdrv_kernel_ops *ops, uint32_t control_code,
                                    uint32_t output_length, void *system_buffer,
                                    uint64_t *information) {
  agentdrv_request request;
  guarded_call call;
  uint32_t exception_code = 0;

  memset(&request, 0, sizeof request);
  request.ops = ops;
  *information = 0;
  call.request = &request;
  call.entry = NULL;
  call.output_length = output_length;
  call.system_buffer = system_buffer;

  for (size_t i = 0; i < sizeof requests / sizeof requests[0]; ++i) {
    if (requests[i].control_code == control_code) call.entry = &requests[i];
  }
  if (call.entry == NULL) return AGENTDRV_STATUS_INVALID_DEVICE_REQUEST;
  if (call.entry->administrators_only && !caller_may_ask(ops)) {
    return AGENTDRV_STATUS_ACCESS_DENIED;
  }
  if (output_length < call.entry->minimum_output_length) return AGENTDRV_STATUS_INFO_LENGTH_MISMATCH;

  if (ops->call_guarded(ops->context, run_request, &call, &exception_code) != 0) {
    agentdrv_status replacement;

    release_entry(&request);
    release_table(&request);
    replacement = ops->normalize_status(ops->context, exception_code, AGENTDRV_STATUS_UNEXPECTED_IO_ERROR);
    ops->debug_print(ops->context,
                     AGENTDRV_DEBUG_PREFIX "Exception with code %08x at line %u in agentdrv - "
                                           "returning status %08x instead of %08x\n",
                     exception_code, request.line, (uint32_t)replacement, (uint32_t)request.status);
    request.status = replacement;
  }
  /* A list that did not fit reports its whole length in its count; the request itself
   * never claims more bytes than the caller's buffer holds. */
  *information = request.information < output_length ? request.information : output_length;
  return request.status;
}
