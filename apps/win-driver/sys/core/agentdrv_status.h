/* Status values the driver answers with, as plain integers so that the request logic
 * builds without the kernel headers. Their values are the system's NTSTATUS codes. */
#ifndef AGENTDRV_STATUS_H
#define AGENTDRV_STATUS_H

#include <stdint.h>

typedef int32_t agentdrv_status;

#define AGENTDRV_STATUS(value) ((agentdrv_status)(uint32_t)(value))

#define AGENTDRV_STATUS_SUCCESS                AGENTDRV_STATUS(0x00000000u)
#define AGENTDRV_STATUS_BUFFER_OVERFLOW        AGENTDRV_STATUS(0x80000005u)
#define AGENTDRV_STATUS_INFO_LENGTH_MISMATCH   AGENTDRV_STATUS(0xC0000004u)
#define AGENTDRV_STATUS_INVALID_DEVICE_REQUEST AGENTDRV_STATUS(0xC0000010u)
#define AGENTDRV_STATUS_ACCESS_DENIED          AGENTDRV_STATUS(0xC0000022u)
#define AGENTDRV_STATUS_BUFFER_TOO_SMALL       AGENTDRV_STATUS(0xC0000023u)
#define AGENTDRV_STATUS_INSUFFICIENT_RESOURCES AGENTDRV_STATUS(0xC000009Au)
#define AGENTDRV_STATUS_UNEXPECTED_IO_ERROR    AGENTDRV_STATUS(0xC00000E9u)
#define AGENTDRV_STATUS_INVALID_PARAMETER_1    AGENTDRV_STATUS(0xC00000EFu)
#define AGENTDRV_STATUS_INVALID_PARAMETER_2    AGENTDRV_STATUS(0xC00000F0u)
#define AGENTDRV_STATUS_INVALID_PARAMETER_3    AGENTDRV_STATUS(0xC00000F1u)

/* Warnings (such as a buffer overflow) are not success: only 0 and above is. */
#define AGENTDRV_SUCCEEDED(status) ((status) >= 0)

#endif
