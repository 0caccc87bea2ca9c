// Drive results, as the driver leaves them in a completion record.
#ifndef IOP_TEST_DVD_HW_H
#define IOP_TEST_DVD_HW_H

#include "test/arm_stdint.h"

namespace iop {

inline constexpr u32 DI_RES_OK = 1;
inline constexpr u32 DI_RES_ERROR = 2;
inline constexpr u32 DI_RES_TIMEOUT = 0x10;

// Filled in by the kernel for one asynchronous command; the program reads
// only the drive result in the second word.
struct CompletionRecord {
  u32 words[8];
};

inline constexpr u32 COMPLETION_RESULT_WORD = 1;

}  // namespace iop

#endif
