/* blockdelta: changed blocks of an NTFS volume between two of its shadow copies.
 *
 * Call Init first; then GetDiffBitmap, GetBlock, GetFileChangesMap and ExcludeFiles in any
 * order; FreeHandle last, once for every handle Init or ExcludeFiles returned. Buffers belong to the caller. GetNextError,
 * ExtendedErrorsAvailable and LoggingAvailable may be called at any time.
 *
 * Results: 0 done, 1 size answered (a NULL buffer asks for the size), 2 no more blocks,
 * -1 buffer too small or block read failed, -2 bad argument or Init failed, -3 file or NTFS
 * view not found.
 *
 * A handle and the error queue must be used by one thread at a time; while the error queue
 * exists, no two calls may run at once. */
#ifndef BLOCKDELTA_H
#define BLOCKDELTA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Init flags. */
#define BLOCKDELTA_LAST_STORE_FLAG 0x00000001u     /* also fold in the end shadow copy's own store */
#define BLOCKDELTA_EXTENDED_ERRORS_FLAG 0x20000000u /* keep coded messages for GetNextError */

/* volume_path: the volume's path as the platform's volume enumeration gives it (one trailing
 * backslash is dropped). The shadow-copy identifiers are 36 lower-case hexadecimal characters
 * in groups 8-4-4-4-12, without braces; the start must not come after the end. block_size: a
 * multiple of 4096 from 4096 to 131072. */
int32_t Init(void** handle_out, const char* volume_path, const char* start_snapshot_id,
             const char* end_snapshot_id, uint64_t block_size, uint32_t flags);

/* One bit per block (block i: byte i / 8, mask 1 << (i % 8)). */
int32_t GetDiffBitmap(void* handle, uint8_t* buffer, uint64_t* io_size);

/* The next changed block as the end shadow copy has it. compare: any non-zero value passes
 * over blocks whose bytes are the same in the start shadow copy. The last block of a volume
 * whose size is not a multiple of the block size is filled up with zeros past the volume's end. */
int32_t GetBlock(void* handle, uint8_t* buffer, uint64_t* io_size, uint64_t* block_index_out, uint8_t compare);

/* The changed-block map of one file: bit k stands for the file's bytes from k * block_size.
 * path: inside the volume, "/"-separated, beginning with "/", in lower case. */
int32_t GetFileChangesMap(void* handle, const char* path, uint8_t* map, uint64_t* io_size);

/* A new handle over the same bitmaps with the blocks lying wholly in the named files left
 * out; the blocks disappear from this handle's bitmap too. paths: NULL-terminated list. The
 * new handle starts its walk at block 0 and stays valid after this one is freed. */
int32_t ExcludeFiles(void* handle, void** excluded_handle_out, const char* const* paths);

/* NULL, unknown and already freed handles are ignored. */
void FreeHandle(void* handle);

/* Takes the newest queued message: 1 when one was taken. The text is copied without a
 * terminating NUL, cut to buffer_size bytes. */
int32_t GetNextError(uint32_t* code, char* buffer, uint64_t buffer_size);

int32_t ExtendedErrorsAvailable(void);
int32_t LoggingAvailable(void);

#ifdef __cplusplus
}
#endif

#endif
