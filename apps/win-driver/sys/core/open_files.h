/* The one request of the driver: the list of files that processes hold open for reading
 * or writing on disk file systems.
 *
 * Answer (little-endian): a 4-byte count of every qualifying handle, 4 reserved bytes,
 * then one 32-byte record per handle for as many as fit wholly:
 *   0  1  read access (0 or 1)         8  8  volume serial number
 *   1  1  write access (0 or 1)       16 16  128-bit file id
 *   2  6  reserved, 0
 */
#ifndef AGENTDRV_OPEN_FILES_H
#define AGENTDRV_OPEN_FILES_H

#include <stdbool.h>
#include <stdint.h>

#include "kernel_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CTL_CODE(0xA000, 0xA00, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define IOCTL_QUERY_OPEN_FILES 0xA0002800u

#define AGENTDRV_LIST_HEADER_SIZE 8u
#define AGENTDRV_RECORD_SIZE 32u
/* The header and one record. */
#define AGENTDRV_MINIMUM_OUTPUT_LENGTH (AGENTDRV_LIST_HEADER_SIZE + AGENTDRV_RECORD_SIZE)

/* Bytes an answer with count records needs; exact for every 32-bit count. */
uint64_t AgentdrvRequiredLength(uint32_t count);
/* Whether the record with this index fits wholly into length bytes. */
int AgentdrvRecordFits(uint32_t length, uint64_t index);


/* The state of one request: what it holds at the moment, so that an exception that ends
 * the request early can still give everything back. */
typedef struct agentdrv_request {
  const agentdrv_kernel_ops *ops;
  agentdrv_status status;
  uint64_t information;
  unsigned line; /* source line of the step under way */

  void *table;
  void *process;
  bool exit_synchronized;
  bool attached;
  agentdrv_attach_state attach_state;
  void *file_object;
} agentdrv_request;

/* A snapshot of the extended handle table, or NULL; *size receives its length. The
 * request holds it (table) until it is freed with free_pool and the handle-table tag.
 * The table is asked at most AGENTDRV_TABLE_QUERY_ROUNDS times, each time for more room
 * than before: a kernel that keeps asking for no more than it was given gets no answer. */
#define AGENTDRV_TABLE_QUERY_ROUNDS 8u
void *QuerySystemHandleTable(agentdrv_request *request, uint32_t *size);

/* Fills buffer (length bytes) with the list; *information receives the length the whole
 * list needs. STATUS_BUFFER_TOO_SMALL when some records did not fit. */
agentdrv_status EnumerateOpenFiles(agentdrv_request *request, uint32_t length, void *buffer,
                                   uint64_t *information);

/* The prefix of every line the driver prints. */
#define AGENTDRV_DEBUG_PREFIX "[VantrelAgentDriver] Error: "

/* Whether a caller with this token may have the list: an administrator (or the system)
 * acting with its own primary token, or impersonating one at impersonation or delegation
 * level. A client token at identification level may only be looked at, never acted
 * with, so it earns nothing. */
bool AgentdrvCallerMayAsk(const agentdrv_caller_token_facts *token);

/* Answers one device-control request of a buffered method: checks the control code, the
 * caller's rights and the output length before anything is written. An exception during
 * the request releases what it held and becomes its status, with a line for the debugger.
 * *information never exceeds output_length, whatever the status. */
agentdrv_status AnswerDeviceControl(const agentdrv_kernel_ops *ops, uint32_t control_code,
                                    uint32_t output_length, void *system_buffer,
                                    uint64_t *information);

#ifdef __cplusplus
}
#endif

#endif
