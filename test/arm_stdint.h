// Fixed-width integer types of the test program.
#ifndef IOP_TEST_ARM_STDINT_H
#define IOP_TEST_ARM_STDINT_H

#include <stdint.h>

namespace iop {

// The 32-bit types are int and unsigned int on every build (some
// toolchains make uint32_t an unsigned long of the same size), so that the
// program's "%d" and "%x" match their arguments everywhere.
typedef uint8_t u8;
typedef uint16_t u16;
typedef unsigned int u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int s32;
typedef int64_t s64;

static_assert(sizeof(u32) == 4 && sizeof(s32) == 4, "32-bit int expected");

}  // namespace iop

#endif
