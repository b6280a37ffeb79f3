// SaveRegisters(Word *registers): stores the 16 general registers of the
// caller, for the collector's conservative scan of a stopped thread. A leaf:
// the stored rsp is this routine's own (the return address is at 0(%rsp)),
// which bounds the caller's frames from below. setjmp cannot serve here:
// glibc mangles rbp, rsp and the return address it saves.
#if defined(__x86_64__)
        .text
        .globl  SaveRegisters
        .hidden SaveRegisters
        .type   SaveRegisters, @function
        .p2align 4
SaveRegisters:
        .cfi_startproc
        movq    %rax,   0(%rdi)
        movq    %rbx,   8(%rdi)
        movq    %rcx,  16(%rdi)
        movq    %rdx,  24(%rdi)
        movq    %rsi,  32(%rdi)
        movq    %rdi,  40(%rdi)
        movq    %rbp,  48(%rdi)
        movq    %rsp,  56(%rdi)
        movq    %r8,   64(%rdi)
        movq    %r9,   72(%rdi)
        movq    %r10,  80(%rdi)
        movq    %r11,  88(%rdi)
        movq    %r12,  96(%rdi)
        movq    %r13, 104(%rdi)
        movq    %r14, 112(%rdi)
        movq    %r15, 120(%rdi)
        ret
        .cfi_endproc
        .size   SaveRegisters, .-SaveRegisters
#else
#error "SaveRegisters: only x86-64 is supported"
#endif
        .section .note.GNU-stack,"",@progbits
