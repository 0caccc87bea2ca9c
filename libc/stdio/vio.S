// Semihosting requests. Each stub takes one word and returns one word: it
// puts its operation number in r0 and the word in r1, makes the Thumb
// semihosting trap SVC 0xAB, and returns the debug host's result from r0.
//
// The stubs are Thumb code called from ARM code: each is a Thumb function
// symbol (its address has bit 0 set), so the linker turns an ARM caller's BL
// into BLX, and BX LR returns to the caller's state.
//
// Each stub has a section of its own, so an image keeps only the stubs it
// calls: the program calls only __sys_write0.
        .syntax unified
        .thumb

        .macro  SEMIHOSTING_STUB name, operation
        .section .text.\name, "ax", %progbits
        .align  1
        .global \name
        .type   \name, %function
        .thumb_func
\name:
        movs    r1, r0
        movs    r0, #\operation
        svc     0xab
        bx      lr
        .size   \name, . - \name
        .endm

        SEMIHOSTING_STUB __sys_open, 0x01
        SEMIHOSTING_STUB __sys_close, 0x02
        SEMIHOSTING_STUB __sys_writec, 0x03
        SEMIHOSTING_STUB __sys_write0, 0x04
        SEMIHOSTING_STUB __sys_write, 0x05
        SEMIHOSTING_STUB __sys_read, 0x06
        SEMIHOSTING_STUB __sys_readc, 0x07
        SEMIHOSTING_STUB __sys_iserror, 0x08
        SEMIHOSTING_STUB __sys_istty, 0x09
        SEMIHOSTING_STUB __sys_seek, 0x0A
        SEMIHOSTING_STUB __sys_flen, 0x0C
        SEMIHOSTING_STUB __sys_tmpnam, 0x0D
        SEMIHOSTING_STUB __sys_remove, 0x0E
        SEMIHOSTING_STUB __sys_rename, 0x0F
        SEMIHOSTING_STUB __sys_clocK, 0x10
        SEMIHOSTING_STUB __sys_time, 0x11
        SEMIHOSTING_STUB __sys_system, 0x12
        SEMIHOSTING_STUB __sys_errno, 0x13
        SEMIHOSTING_STUB __sys_get_cmdline, 0x15
        SEMIHOSTING_STUB __sys_heapinfo, 0x16
        SEMIHOSTING_STUB __sys_elapsed, 0x30
        SEMIHOSTING_STUB __sys_tickfreq, 0x31
