// The emulator image's entry point. QEMU's user mode starts the process
// here, on the stack it set up (argc, then argv, a null word, the
// environment); the shim sets itself up on that stack and then enters the
// program at _start, which moves onto the program's own stack.
        .syntax unified
        .arm

        .section .text.shimEntry, "ax", %progbits
        .global shimEntry
        .type   shimEntry, %function
        .align  2
shimEntry:
        mov     r0, sp
        bic     sp, sp, #7
        bl      shimMain
        // shimMain does not return.
        b       .
        .size   shimEntry, . - shimEntry

// Enters the program as the kernel would: r0 and the return address are
// whatever the kernel hands over (here 0; a return from main would fault).
        .section .text.shimEnterProgram, "ax", %progbits
        .global shimEnterProgram
        .type   shimEnterProgram, %function
        .align  2
shimEnterProgram:
        mov     r0, #0
        mov     lr, #0
        b       _start
        .size   shimEnterProgram, . - shimEnterProgram
