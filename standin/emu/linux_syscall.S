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

// void __linuxResume(const uint32_t registers[16], uint32_t cpsr): back to
// an interrupted context without rt_sigreturn, from a handler entered with
// SA_NODEFER and no mask (so the signal mask is already the context's):
// the condition flags from `cpsr`, then r0-r15 from `registers` at once,
// the base register among them.
        .section .text.__linuxResume, "ax", %progbits
        .global __linuxResume
        .type   __linuxResume, %function
        .align  2
__linuxResume:
        msr     cpsr_f, r1
        ldm     r0, {r0-r15}
        .size   __linuxResume, . - __linuxResume
