// The compiler's helper routines that the big-endian build's runtime
// supplies in place of libgcc (libc/arm/). The compiler calls them by these
// names; the declarations let the on-target checks call them directly too.
#ifndef IOP_LIBC_ARM_HELPERS_H
#define IOP_LIBC_ARM_HELPERS_H

#include "libc/config.h"

namespace iop {

// Fills n bytes at dst with the low 8 bits of value; returns dst.
IOP_ENTRY void* memset(void* dst, int value, size_t n);

// 32-bit division (libc/arm/divide.S): the quotient in r0. The compiler
// calls the divmod forms for %, and takes the remainder from r1.
IOP_ENTRY uint32_t __aeabi_uidiv(uint32_t n, uint32_t d);
IOP_ENTRY int32_t __aeabi_idiv(int32_t n, int32_t d);
// Declared as returning the pair r0:r1 as one 64-bit value, which on this
// big-endian processor has the quotient in its high and the remainder in
// its low 32 bits (as unsigned words, for the signed form too).
IOP_ENTRY uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d);
IOP_ENTRY uint64_t __aeabi_idivmod(int32_t n, int32_t d);

}  // namespace iop

#endif
