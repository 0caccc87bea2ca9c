// Host build of the semihosting stubs: each request goes to the handler that
// the host runner or a test installed (libc/host/hooks.h).
#include "libc/host/hooks.h"
#include "libc/stdio/vio.h"

namespace iop {

// Expands to a complete function that fixes the operation number and passes the word through
// unchanged. For __sys_write0 the body is host::semihost(SYS_WRITE0, word), so the handler
// receives 4 and the chunk's address, and its result becomes the stub's.
#define IOP_SEMIHOSTING_STUB(name, operation) \
  uintptr_t name(uintptr_t word) { return host::semihost(operation, word); }

// Every stub has the same signature, so a name paired with the wrong operation would still compile
// and link, and would only show as a wrong number at the handler.
IOP_SEMIHOSTING_STUB(__sys_open, SYS_OPEN)
IOP_SEMIHOSTING_STUB(__sys_close, SYS_CLOSE)
IOP_SEMIHOSTING_STUB(__sys_writec, SYS_WRITEC)
IOP_SEMIHOSTING_STUB(__sys_write0, SYS_WRITE0)
IOP_SEMIHOSTING_STUB(__sys_write, SYS_WRITE)
IOP_SEMIHOSTING_STUB(__sys_read, SYS_READ)
IOP_SEMIHOSTING_STUB(__sys_readc, SYS_READC)
IOP_SEMIHOSTING_STUB(__sys_iserror, SYS_ISERROR)
IOP_SEMIHOSTING_STUB(__sys_istty, SYS_ISTTY)
IOP_SEMIHOSTING_STUB(__sys_seek, SYS_SEEK)
IOP_SEMIHOSTING_STUB(__sys_flen, SYS_FLEN)
IOP_SEMIHOSTING_STUB(__sys_tmpnam, SYS_TMPNAM)
IOP_SEMIHOSTING_STUB(__sys_remove, SYS_REMOVE)
IOP_SEMIHOSTING_STUB(__sys_rename, SYS_RENAME)
IOP_SEMIHOSTING_STUB(__sys_clocK, SYS_CLOCK)
IOP_SEMIHOSTING_STUB(__sys_time, SYS_TIME)
IOP_SEMIHOSTING_STUB(__sys_system, SYS_SYSTEM)
IOP_SEMIHOSTING_STUB(__sys_errno, SYS_ERRNO)
IOP_SEMIHOSTING_STUB(__sys_get_cmdline, SYS_GET_CMDLINE)
IOP_SEMIHOSTING_STUB(__sys_heapinfo, SYS_HEAPINFO)
IOP_SEMIHOSTING_STUB(__sys_elapsed, SYS_ELAPSED)
IOP_SEMIHOSTING_STUB(__sys_tickfreq, SYS_TICKFREQ)

#undef IOP_SEMIHOSTING_STUB

}  // namespace iop
