// Build configuration shared by the runtime library, the kernel seam and the
// test program.
//
// Everything that goes into the IOP image is written inside namespace `iop`.
// In the freestanding image (IOP_TARGET defined by the cross toolchain) the
// public entry points additionally get C language linkage through IOP_ENTRY,
// so the linker sees the familiar unmangled names (`printf`, `memcpy`,
// `_start`, `KRN_Open`, ...). On the host IOP_ENTRY is empty: the same
// functions are ordinary C++ functions such as `iop::printf`, which can never
// stand in for the host C library's `printf`, and calls made from inside the
// namespace always resolve to the namespace's own function.
#ifndef IOP_LIBC_CONFIG_H
#define IOP_LIBC_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#if defined(IOP_TARGET)
#define IOP_ENTRY extern "C"
#define IOP_ENTRY_DATA extern "C"
#else
#define IOP_ENTRY
#define IOP_ENTRY_DATA extern
#endif
// IOP_ENTRY marks a function, IOP_ENTRY_DATA declares an object (both
// declarations only; the definition follows without either).

// printf-style checking of the program's own formats.
#define IOP_PRINTF_FORMAT(fmtIndex, firstArg) \
  __attribute__((format(printf, fmtIndex, firstArg)))

#endif
