/* The semihosting operation numbers, as plain macros so that the stubs
 * (libc/stdio/vio.S, preprocessed) and C++ (libc/stdio/vio.h) take them from
 * one place. The program calls only IOP_SYS_WRITE0. */
#ifndef IOP_LIBC_STDIO_SEMIHOSTING_OPERATIONS_H
#define IOP_LIBC_STDIO_SEMIHOSTING_OPERATIONS_H

#define IOP_SYS_OPEN 0x01
#define IOP_SYS_CLOSE 0x02
#define IOP_SYS_WRITEC 0x03
#define IOP_SYS_WRITE0 0x04
#define IOP_SYS_WRITE 0x05
#define IOP_SYS_READ 0x06
#define IOP_SYS_READC 0x07
#define IOP_SYS_ISERROR 0x08
#define IOP_SYS_ISTTY 0x09
#define IOP_SYS_SEEK 0x0A
#define IOP_SYS_FLEN 0x0C
#define IOP_SYS_TMPNAM 0x0D
#define IOP_SYS_REMOVE 0x0E
#define IOP_SYS_RENAME 0x0F
#define IOP_SYS_CLOCK 0x10
#define IOP_SYS_TIME 0x11
#define IOP_SYS_SYSTEM 0x12
#define IOP_SYS_ERRNO 0x13
#define IOP_SYS_GET_CMDLINE 0x15
#define IOP_SYS_HEAPINFO 0x16
#define IOP_SYS_ELAPSED 0x30
#define IOP_SYS_TICKFREQ 0x31

#endif
