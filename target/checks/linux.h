// The two Linux system calls the checks image makes of QEMU's user mode
// (EABI: number in r7, arguments in r0-r5, SVC 0).
#ifndef IOP_TARGET_CHECKS_LINUX_H
#define IOP_TARGET_CHECKS_LINUX_H

#include "libc/config.h"

namespace iop::checks::linux {

inline constexpr uint32_t SYS_EXIT_GROUP = 248;
inline constexpr uint32_t SYS_MMAP2 = 192;

inline constexpr uint32_t PROT_READ = 1;
inline constexpr uint32_t PROT_WRITE = 2;
inline constexpr uint32_t MAP_PRIVATE = 0x02;
inline constexpr uint32_t MAP_FIXED = 0x10;
inline constexpr uint32_t MAP_ANONYMOUS = 0x20;

// Ends the process with `status`.
[[noreturn]] inline void exitGroup(int status) {
  register int r0 asm("r0") = status;
  register uint32_t r7 asm("r7") = SYS_EXIT_GROUP;
  for (;;) __asm__ volatile("svc 0" : : "r"(r0), "r"(r7) : "memory");
}

// Maps `length` bytes of zeroed read-write memory at exactly `address`.
// True when the mapping is there.
inline bool mapFixed(uintptr_t address, uint32_t length) {
  register uintptr_t r0 asm("r0") = address;
  register uint32_t r1 asm("r1") = length;
  register uint32_t r2 asm("r2") = PROT_READ | PROT_WRITE;
  register uint32_t r3 asm("r3") = MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS;
  register int32_t r4 asm("r4") = -1;  // no file
  register uint32_t r5 asm("r5") = 0;
  register uint32_t r7 asm("r7") = SYS_MMAP2;
  __asm__ volatile("svc 0"
                   : "+r"(r0)
                   : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7)
                   : "memory");
  return r0 == address;
}

}  // namespace iop::checks::linux

#endif
