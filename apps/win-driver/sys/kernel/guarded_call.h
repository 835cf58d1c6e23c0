#ifndef AGENTDRV_GUARDED_CALL_H
#define AGENTDRV_GUARDED_CALL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs body(argument); returns 0, or 1 with *exception_code set when a structured
 * exception escaped it (the body's frames are abandoned, not unwound). */
int AgentdrvCallGuarded(void (*body)(void *argument), void *argument, uint32_t *exception_code);

#ifdef __cplusplus
}
#endif

#endif
