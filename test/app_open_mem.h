// The open heap: a kernel heap over a fixed region, and the aligned
// allocations the drive client takes from it.
#ifndef IOP_TEST_APP_OPEN_MEM_H
#define IOP_TEST_APP_OPEN_MEM_H

#include "test/arm_stdint.h"

namespace iop {

inline constexpr uintptr_t OPEN_HEAP_BASE = 0x17418000;
inline constexpr u32 OPEN_HEAP_SIZE = 0x20000;

// Creates the heap; on failure prints a line and calls exit(1).
void setupOpenAppHeap();
// A block of `size` bytes, or null; prints nothing.
void* appOpenAlloc(u32 size);
// Frees a block from appOpenAlloc; on failure prints a line and calls exit(1).
void appOpenFree(void* block);
// Take size + 32 (or + 64) bytes and store the raw block in *raw and the
// first 32- (64-) aligned address inside it in *aligned. On failure print the
// enlarged size, leave null in *raw and *aligned untouched, and return 0. A
// size too large for the enlarged block to fit in 32 bits fails the same
// way, without asking the kernel, and prints 4294967295 as the size.
u8 appOpenAllocAlign32(u32 size, void** aligned, void** raw);
u8 appOpenAllocAlign64(u32 size, void** aligned, void** raw);

// The heap's id, as KRN_CreateHeap returned it.
extern s32 openHeapId;

}  // namespace iop

#endif
