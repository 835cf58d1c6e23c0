/* Lists the blocks of a volume that changed between two of its shadow copies, the changed
 * blocks of one file, and how many changed blocks remain once that file is left out.
 *   blockdelta_example <volume> <start-id> <end-id> <file>
 * Link with blockdelta.dll (its import library) and keep the DLL beside the program. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "blockdelta.h"

#define BLOCK_SIZE 16384

static void print_errors(void) {
  uint32_t code;
  char text[1024];
  for (;;) {
    /* The text comes without a terminating NUL: clear the buffer first. */
    memset(text, 0, sizeof text);
    if (GetNextError(&code, text, sizeof text - 1) != 1) break;
    fprintf(stderr, "error %" PRIu32 ": %s\n", code, text);
  }
}

static uint64_t count_bits(const uint8_t* bytes, uint64_t size) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < size * 8; ++i) n += (bytes[i / 8] >> (i % 8)) & 1;
  return n;
}

/* The number of set bits in a handle's changed-block bitmap, or -1. */
static int64_t changed_blocks(void* handle) {
  uint64_t size = 0;
  if (GetDiffBitmap(handle, NULL, &size) != 1) return -1; /* asks for the size */
  uint8_t* bitmap = malloc(size);
  int64_t n = -1;
  if (bitmap != NULL && GetDiffBitmap(handle, bitmap, &size) == 0) n = (int64_t)count_bits(bitmap, size);
  free(bitmap);
  return n;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: blockdelta_example <volume> <start-id> <end-id> <file>\n");
    return 2;
  }
  void* handle = NULL;
  if (Init(&handle, argv[1], argv[2], argv[3], BLOCK_SIZE, BLOCKDELTA_EXTENDED_ERRORS_FLAG) != 0) {
    print_errors();
    return 1;
  }
  printf("changed blocks: %" PRId64 "\n", changed_blocks(handle));

  /* Walk the changed blocks, passing over those whose bytes did not change after all. */
  static uint8_t block[BLOCK_SIZE];
  uint64_t size = sizeof block, index = 0;
  int32_t result;
  while ((result = GetBlock(handle, block, &size, &index, 1)) == 0) {
    printf("block %" PRIu64 "\n", index);
    size = sizeof block;
  }
  if (result != 2) print_errors(); /* -1: a block could not be read */

  uint64_t map_size = 0;
  if (GetFileChangesMap(handle, argv[4], NULL, &map_size) == 1) {
    uint8_t* map = malloc(map_size);
    if (map != NULL && GetFileChangesMap(handle, argv[4], map, &map_size) == 0) {
      printf("changed blocks of %s: %" PRIu64 "\n", argv[4], count_bits(map, map_size));
    }
    free(map);
  } else {
    print_errors(); /* -3: no such file on the end shadow copy */
  }

  const char* const excluded_files[] = {argv[4], NULL};
  void* excluded = NULL;
  if (ExcludeFiles(handle, &excluded, excluded_files) == 0) {
    printf("changed blocks without %s: %" PRId64 "\n", argv[4], changed_blocks(excluded));
    FreeHandle(excluded);
  } else {
    print_errors();
  }
  FreeHandle(handle);
  return 0;
}
