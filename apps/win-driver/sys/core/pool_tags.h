/* Every pool tag of the driver. A tag is four characters in memory order, so the
 * little-endian integer reads backwards. */
#ifndef AGENTDRV_POOL_TAGS_H
#define AGENTDRV_POOL_TAGS_H

#define AGENTDRV_POOL_TAG(a, b, c, d) \
  ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))

/* The snapshot of the system's handle table. */
#define AGENTDRV_TAG_HANDLE_TABLE AGENTDRV_POOL_TAG('K', 'd', 'x', 'H')
/* References taken on file objects. */
#define AGENTDRV_TAG_FILE_OBJECT  AGENTDRV_POOL_TAG('K', 'd', 'x', 'F')

#endif
