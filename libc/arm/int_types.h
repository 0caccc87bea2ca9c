// Read before every file of the big-endian build (the toolchain file passes
// it with -include): makes the 32-bit fixed-width types the same as on the
// host, int and unsigned int.
//
// The arm-none-eabi compiler declares int32_t and uint32_t as long and
// unsigned long. On this processor long and int have the same size and are
// passed the same way, so nothing changes in the machine code; but with
// long, the program's "%d" and "%x" of 32-bit values would not match their
// arguments' types, and the compiler's format checking would reject formats
// that are right on every build. The host build checks the same formats.
#ifndef IOP_LIBC_ARM_INT_TYPES_H
#define IOP_LIBC_ARM_INT_TYPES_H

#undef __INT32_TYPE__
#define __INT32_TYPE__ int
#undef __UINT32_TYPE__
#define __UINT32_TYPE__ unsigned int
#undef __INT_LEAST32_TYPE__
#define __INT_LEAST32_TYPE__ int
#undef __UINT_LEAST32_TYPE__
#define __UINT_LEAST32_TYPE__ unsigned int
#undef __INT32_MAX__
#define __INT32_MAX__ 0x7fffffff
#undef __UINT32_MAX__
#define __UINT32_MAX__ 0xffffffffU
#undef __INT_LEAST32_MAX__
#define __INT_LEAST32_MAX__ 0x7fffffff
#undef __UINT_LEAST32_MAX__
#define __UINT_LEAST32_MAX__ 0xffffffffU
#undef __INT32_C
#define __INT32_C(c) c
#undef __UINT32_C
#define __UINT32_C(c) c##U

#endif
