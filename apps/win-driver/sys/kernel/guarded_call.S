/* int AgentdrvCallGuarded(void (*body)(void *), void *argument, uint32_t *exception_code)
 *
 * Runs body(argument) under a structured exception handler: returns 0, or 1 with the
 * exception code stored when an exception escaped the body. GCC has no __try/__except,
 * so this frame carries the scope table that the system's __C_specific_handler reads:
 * one scope around the call, the filter below, and .Lcaught as the target of the unwind,
 * which restores this frame's stack. The filter stores the code itself: not every
 * __C_specific_handler leaves it in eax at the target. */
        .text
        .p2align 4
        .globl  AgentdrvCallGuarded
        .def    AgentdrvCallGuarded; .scl 2; .type 32; .endef
        .seh_proc AgentdrvCallGuarded
AgentdrvCallGuarded:
        /* 32 bytes of home space for the body, then the exception_code pointer. */
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        movq    %r8, 32(%rsp)
        movq    %rcx, %rax
        movq    %rdx, %rcx
.Lbegin:
        call    *%rax
        nop
.Lend:
        xorl    %eax, %eax
.Lreturn:
        addq    $40, %rsp
        ret
.Lcaught:
        movl    $1, %eax
        jmp     .Lreturn
        .seh_handler __C_specific_handler, @except
        .seh_handlerdata
        .long   1
        .rva    .Lbegin
        .rva    .Lend
        .rva    AgentdrvGuardFilter
        .rva    .Lcaught
        .text
        .seh_endproc

/* LONG filter(EXCEPTION_POINTERS *pointers, void *establisher_frame): stores
 * pointers->ExceptionRecord->ExceptionCode through the frame's exception_code pointer and
 * answers EXCEPTION_EXECUTE_HANDLER. A leaf that touches no stack: no unwind data. */
        .p2align 4
        .def    AgentdrvGuardFilter; .scl 3; .type 32; .endef
AgentdrvGuardFilter:
        movq    (%rcx), %rax
        movl    (%rax), %eax
        movq    32(%rdx), %rcx
        movl    %eax, (%rcx)
        movl    $1, %eax
        ret
