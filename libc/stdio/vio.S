// Semihosting requests. Each stub takes one word and returns one word: it
// puts its operation number in r0 and the word in r1, makes the Thumb
// semihosting trap SVC 0xAB, and returns the debug host's result from r0.
//
// The stubs are Thumb code called from ARM code: each is a Thumb function
// symbol (its address has bit 0 set), so the linker turns an ARM caller's BL
// into BLX, and BX LR returns to the caller's state.
//
// Each stub has a section of its own, so an image keeps only the stubs it
// calls: the program calls only __sys_write0. The operation numbers are
// libc/stdio/semihosting_operations.h's.
#include "libc/stdio/semihosting_operations.h"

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

        SEMIHOSTING_STUB __sys_open, IOP_SYS_OPEN
        SEMIHOSTING_STUB __sys_close, IOP_SYS_CLOSE
        SEMIHOSTING_STUB __sys_writec, IOP_SYS_WRITEC
        SEMIHOSTING_STUB __sys_write0, IOP_SYS_WRITE0
        SEMIHOSTING_STUB __sys_write, IOP_SYS_WRITE
        SEMIHOSTING_STUB __sys_read, IOP_SYS_READ
        SEMIHOSTING_STUB __sys_readc, IOP_SYS_READC
        SEMIHOSTING_STUB __sys_iserror, IOP_SYS_ISERROR
        SEMIHOSTING_STUB __sys_istty, IOP_SYS_ISTTY
        SEMIHOSTING_STUB __sys_seek, IOP_SYS_SEEK
        SEMIHOSTING_STUB __sys_flen, IOP_SYS_FLEN
        SEMIHOSTING_STUB __sys_tmpnam, IOP_SYS_TMPNAM
        SEMIHOSTING_STUB __sys_remove, IOP_SYS_REMOVE
        SEMIHOSTING_STUB __sys_rename, IOP_SYS_RENAME
        SEMIHOSTING_STUB __sys_clocK, IOP_SYS_CLOCK
        SEMIHOSTING_STUB __sys_time, IOP_SYS_TIME
        SEMIHOSTING_STUB __sys_system, IOP_SYS_SYSTEM
        SEMIHOSTING_STUB __sys_errno, IOP_SYS_ERRNO
        SEMIHOSTING_STUB __sys_get_cmdline, IOP_SYS_GET_CMDLINE
        SEMIHOSTING_STUB __sys_heapinfo, IOP_SYS_HEAPINFO
        SEMIHOSTING_STUB __sys_elapsed, IOP_SYS_ELAPSED
        SEMIHOSTING_STUB __sys_tickfreq, IOP_SYS_TICKFREQ
