// Semihosting requests: each stub hands its operation number and one word to
// the debug host and returns the host's result word. Only __sys_write0 is
// used, by the console sink.
#ifndef IOP_LIBC_STDIO_VIO_H
#define IOP_LIBC_STDIO_VIO_H

#include "libc/config.h"

namespace iop {

enum : uint32_t {
  SYS_OPEN = 0x01,
  SYS_CLOSE = 0x02,
  SYS_WRITEC = 0x03,
  SYS_WRITE0 = 0x04,
  SYS_WRITE = 0x05,
  SYS_READ = 0x06,
  SYS_READC = 0x07,
  SYS_ISERROR = 0x08,
  SYS_ISTTY = 0x09,
  SYS_SEEK = 0x0A,
  SYS_FLEN = 0x0C,
  SYS_TMPNAM = 0x0D,
  SYS_REMOVE = 0x0E,
  SYS_RENAME = 0x0F,
  SYS_CLOCK = 0x10,
  SYS_TIME = 0x11,
  SYS_SYSTEM = 0x12,
  SYS_ERRNO = 0x13,
  SYS_GET_CMDLINE = 0x15,
  SYS_HEAPINFO = 0x16,
  SYS_ELAPSED = 0x30,
  SYS_TICKFREQ = 0x31,
};

IOP_ENTRY uintptr_t __sys_open(uintptr_t word);
IOP_ENTRY uintptr_t __sys_close(uintptr_t word);
IOP_ENTRY uintptr_t __sys_writec(uintptr_t word);
IOP_ENTRY uintptr_t __sys_write0(uintptr_t word);
IOP_ENTRY uintptr_t __sys_write(uintptr_t word);
IOP_ENTRY uintptr_t __sys_read(uintptr_t word);
IOP_ENTRY uintptr_t __sys_readc(uintptr_t word);
IOP_ENTRY uintptr_t __sys_iserror(uintptr_t word);
IOP_ENTRY uintptr_t __sys_istty(uintptr_t word);
IOP_ENTRY uintptr_t __sys_seek(uintptr_t word);
IOP_ENTRY uintptr_t __sys_flen(uintptr_t word);
IOP_ENTRY uintptr_t __sys_tmpnam(uintptr_t word);
IOP_ENTRY uintptr_t __sys_remove(uintptr_t word);
IOP_ENTRY uintptr_t __sys_rename(uintptr_t word);
IOP_ENTRY uintptr_t __sys_clocK(uintptr_t word);
IOP_ENTRY uintptr_t __sys_time(uintptr_t word);
IOP_ENTRY uintptr_t __sys_system(uintptr_t word);
IOP_ENTRY uintptr_t __sys_errno(uintptr_t word);
IOP_ENTRY uintptr_t __sys_get_cmdline(uintptr_t word);
IOP_ENTRY uintptr_t __sys_heapinfo(uintptr_t word);
IOP_ENTRY uintptr_t __sys_elapsed(uintptr_t word);
IOP_ENTRY uintptr_t __sys_tickfreq(uintptr_t word);

}  // namespace iop

#endif
