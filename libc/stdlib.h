#ifndef IOP_LIBC_STDLIB_H
#define IOP_LIBC_STDLIB_H

#include "libc/config.h"

namespace iop {

// Prints "exit(<status>) called" and stops the program for good: it spins
// in an endless loop until the system stops it. Releases nothing.
IOP_ENTRY [[noreturn]] void exit(int status);

}  // namespace iop

#endif
