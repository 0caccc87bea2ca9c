// The two pieces of the Linux system-call seam that must be assembly: the
// call itself (arguments in r0-r5, the number in r7, `svc 0`) and the
// trampoline that signal handlers return through.
        .syntax unified
        .arm
        .text

// int32_t __linuxSyscall(a0, a1, a2, a3, a4, a5, number)
        .section .text.__linuxSyscall, "ax", %progbits
        .global __linuxSyscall
        .type   __linuxSyscall, %function
        .align  2
__linuxSyscall:
        push    {r4, r5, r7, lr}
        ldr     r4, [sp, #16]
        ldr     r5, [sp, #20]
        ldr     r7, [sp, #24]
        svc     #0
        pop     {r4, r5, r7, pc}
        .size   __linuxSyscall, . - __linuxSyscall

// The SA_RESTORER trampoline: rt_sigreturn restores the interrupted context,
// including any registers the handler changed.
        .section .text.__linuxSignalReturn, "ax", %progbits
        .global __linuxSignalReturn
        .type   __linuxSignalReturn, %function
        .align  2
__linuxSignalReturn:
        mov     r7, #173
        svc     #0
        .size   __linuxSignalReturn, . - __linuxSignalReturn
