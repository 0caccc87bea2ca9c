// The image's entry point. The kernel enters here with no usable stack of
// the program's own; _start moves onto _initStack, sets the thread's
// priority and jumps to main, which gets the first argument register and
// the return address _start was entered with.
        .syntax unified
        .arm
        .section .text._start, "ax", %progbits
        .global _start
        .type   _start, %function
        .align  2
_start:
        // 1. Stack pointer to the end of _initStack. The size is read from
        //    the _initStackSize word when the program runs.
        ldr     r2, .LinitStack
        ldr     r3, .LinitStackSize
        ldr     r3, [r3]
        add     sp, r2, r3
        // 2. Keep the first argument register and the return address.
        push    {r0, lr}
        // 3. KRN_SetThreadPriority(0, _initPriority); the result is not used.
        ldr     r1, .LinitPriority
        ldr     r1, [r1]
        mov     r0, #0
        bl      KRN_SetThreadPriority
        // 4. Restore both and jump (not call) to main: main's frame is the
        //    first on the new stack, and a return from main would go back
        //    to whoever entered _start.
        pop     {r0, lr}
        b       main

        .align  2
.LinitStack:
        .word   _initStack
.LinitStackSize:
        .word   _initStackSize
.LinitPriority:
        .word   _initPriority
        .size   _start, . - _start
