/* Code that runs only at PASSIVE_LEVEL: in the driver image it goes to the pageable
 * section, which the kernel may page out between requests. */
#ifndef AGENTDRV_CODE_PLACEMENT_H
#define AGENTDRV_CODE_PLACEMENT_H

#ifdef AGENTDRV_KERNEL_IMAGE
#define AGENTDRV_PAGEABLE __attribute__((section("PAGE")))
#else
#define AGENTDRV_PAGEABLE
#endif

#endif
