// The program's facts that the stand-in serves, watches for or records: the
// disc range and its blocks, the drive's commands and results, the kernel's
// operations, the console request and the digest line. Each is written once,
// in the program's own headers (test/, kernel/, libc/); this header is the
// stand-in's one way to them, and no other file of the stand-in includes a
// header of test/. Sizes the stand-in derives from them are checked here.
#ifndef STANDIN_CORE_BASE_PROGRAM_FACTS_H
#define STANDIN_CORE_BASE_PROGRAM_FACTS_H

#include <stddef.h>
#include <stdint.h>

#include "kernel/kernel.h"
#include "libc/stdio/vio.h"
#include "test/dvd_command.h"
#include "test/dvd_hw.h"
#include "test/test_read_iop.h"

namespace standin {

// The range the program reads and digests, one read command's block at a
// time: [RANGE_START, RANGE_END) in RANGE_BLOCKS blocks.
inline constexpr uint32_t RANGE_START = iop::TEST_RANGE_START;
inline constexpr uint32_t RANGE_END = iop::TEST_RANGE_END;
inline constexpr uint32_t RANGE_BLOCK_SIZE = iop::DI_READ_BLOCK_LENGTH;
static_assert(RANGE_START < RANGE_END, "the range holds something");
static_assert((RANGE_END - RANGE_START) % RANGE_BLOCK_SIZE == 0,
              "the range is whole blocks");
inline constexpr uint32_t RANGE_BLOCKS =
    (RANGE_END - RANGE_START) / RANGE_BLOCK_SIZE;

// How far into a disc the program can read: nothing it asks for lies past
// its range's end (the identity it reads first lies before the range).
inline constexpr uint32_t PROGRAM_DISC_REACH = RANGE_END;
static_assert(iop::DI_DISK_ID_LENGTH <= PROGRAM_DISC_REACH,
              "the disc identity lies within reach");

// The drive results the program tells apart, as the record and its formats
// name them; any other word is "other".
inline constexpr uint32_t DRIVE_RESULT_OK = iop::DI_RES_OK;
inline constexpr uint32_t DRIVE_RESULT_ERROR = iop::DI_RES_ERROR;
inline constexpr uint32_t DRIVE_RESULT_TIMEOUT = iop::DI_RES_TIMEOUT;

// The kernel's operations, numbered from 0 up to this count less one.
inline constexpr uint32_t KERNEL_OPERATION_COUNT = iop::KRN_OPERATION_COUNT;

// The one semihosting request the program makes: a NUL-terminated chunk
// of its console.
inline constexpr uint32_t SEMIHOSTING_SYS_WRITE0 = iop::SYS_WRITE0;

// The program's digest line: this prefix, then the 16 digest bytes as 32
// lower-case hex digits.
inline constexpr char DIGEST_PREFIX[] = IOP_MD5_SUM_PREFIX;
inline constexpr size_t DIGEST_PREFIX_LENGTH = sizeof DIGEST_PREFIX - 1;
inline constexpr uint32_t DIGEST_DIGITS = 2 * 16;

}  // namespace standin

#endif
