#ifndef IOP_TEST_TEST_READ_IOP_H
#define IOP_TEST_TEST_READ_IOP_H

#include "libc/config.h"
#include "test/arm_stdint.h"

// What the digest line starts with; 32 lower-case hex digits follow. A
// literal, so that it stays a format printf's checks see and the image
// keeps it among its other strings.
#define IOP_MD5_SUM_PREFIX "MD5 Sum: "

namespace iop {

// The disc range the test digests: 2 MiB from 0x40000, in 1 KiB blocks.
inline constexpr u32 TEST_RANGE_START = 0x40000;
inline constexpr u32 TEST_RANGE_END = 0x240000;

// Reads [start, end) in 1 KiB blocks and writes the MD5 of the blocks read
// into digest. Block errors are printed and the loop goes on.
void do_MD5_sum(s32 handle, u32 start, u32 end, u8 digest[16]);

// The test flow, entered from _start. Ends by destroying its own thread.
IOP_ENTRY [[noreturn]] void main(int entryArgument);

}  // namespace iop

#endif
