// The start-up probe (dvdstart.elf): enters the real _start with known
// values in r0 and lr, and stands in for the two things _start calls, so
// that start_checks.cpp can see what _start did.
        .syntax unified
        .arm

        // The image's entry: r0 and lr as a kernel might leave them.
        .section .text.startProbeEntry, "ax", %progbits
        .align  2
        .global startProbeEntry
        .type   startProbeEntry, %function
startProbeEntry:
        ldr     r0, =0x5EED0001
        ldr     lr, =0x5EED0002
        b       _start
        .ltorg
        .size   startProbeEntry, . - startProbeEntry

        // KRN_SetThreadPriority(thread, priority): hands its arguments and
        // its stack pointer to priorityCalled(thread, priority, sp).
        .section .text.KRN_SetThreadPriority, "ax", %progbits
        .align  2
        .global KRN_SetThreadPriority
        .type   KRN_SetThreadPriority, %function
KRN_SetThreadPriority:
        mov     r2, sp
        b       priorityCalled
        .size   KRN_SetThreadPriority, . - KRN_SetThreadPriority

        // main: hands r0, the stack pointer and lr as it was entered with
        // to mainEntered(r0, sp, lr), which never returns.
        .section .text.main, "ax", %progbits
        .align  2
        .global main
        .type   main, %function
main:
        mov     r1, sp
        mov     r2, lr
        b       mainEntered
        .size   main, . - main
