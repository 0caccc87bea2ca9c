// Semihosting requests: each stub hands its operation number and one word to
// the debug host and returns the host's result word. Only __sys_write0 is
// used, by the console sink.
#ifndef IOP_LIBC_STDIO_VIO_H
#define IOP_LIBC_STDIO_VIO_H

#include "libc/config.h"
#include "libc/stdio/semihosting_operations.h"

namespace iop {

// Takes each value from the macro that the assembly stubs also use, so the two languages cannot
// disagree on a number. The enum is unscoped with a uint32_t base, so a name passes as an
// operation number without a cast. The numbers have gaps (0x0A is followed by 0x0C), so none can
// be derived from its position.
enum : uint32_t {
  SYS_OPEN = IOP_SYS_OPEN,
  SYS_CLOSE = IOP_SYS_CLOSE,
  SYS_WRITEC = IOP_SYS_WRITEC,
  SYS_WRITE0 = IOP_SYS_WRITE0,
  SYS_WRITE = IOP_SYS_WRITE,
  SYS_READ = IOP_SYS_READ,
  SYS_READC = IOP_SYS_READC,
  SYS_ISERROR = IOP_SYS_ISERROR,
  SYS_ISTTY = IOP_SYS_ISTTY,
  SYS_SEEK = IOP_SYS_SEEK,
  SYS_FLEN = IOP_SYS_FLEN,
  SYS_TMPNAM = IOP_SYS_TMPNAM,
  SYS_REMOVE = IOP_SYS_REMOVE,
  SYS_RENAME = IOP_SYS_RENAME,
  SYS_CLOCK = IOP_SYS_CLOCK,
  SYS_TIME = IOP_SYS_TIME,
  SYS_SYSTEM = IOP_SYS_SYSTEM,
  SYS_ERRNO = IOP_SYS_ERRNO,
  SYS_GET_CMDLINE = IOP_SYS_GET_CMDLINE,
  SYS_HEAPINFO = IOP_SYS_HEAPINFO,
  SYS_ELAPSED = IOP_SYS_ELAPSED,
  SYS_TICKFREQ = IOP_SYS_TICKFREQ,
};

IOP_ENTRY uintptr_t __sys_open(uintptr_t word);
IOP_ENTRY uintptr_t __sys_close(uintptr_t word);
IOP_ENTRY uintptr_t __sys_writec(uintptr_t word);
// The word is the address of NUL-terminated text, with no length beside it; the console sink
// therefore ends its chunk with a NUL before it calls.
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
// The capital K is part of the name and the host stub is defined with the same spelling; changing
// it in one place would leave this declaration without its definition.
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
