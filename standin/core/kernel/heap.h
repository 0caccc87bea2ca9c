// One heap of the stand-in kernel: a region of the program's memory handed
// out first fit, with a header of HEAP_BLOCK_HEADER bytes before every
// block, so that the addresses the program sees are the same wherever it
// runs.
#ifndef STANDIN_CORE_KERNEL_HEAP_H
#define STANDIN_CORE_KERNEL_HEAP_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/protocol.h"

namespace standin {

struct HeapBlock {
  uint32_t offset;  // of the block's first byte from the heap's base
  uint32_t size;    // rounded up to whole words
};

struct Heap {
  bool used;
  uintptr_t base;
  uint32_t size;
  uint32_t blockCount;
  HeapBlock blocks[MAX_HEAP_BLOCKS];  // in address order
};

// A heap may lie at [base, base + size): aligned, with room for a block,
// inside the address space. (Whether it overlaps another is the kernel's.)
bool heapRegionUsable(uintptr_t base, uint32_t size);

// Whether [base, base + size) overlaps heap h.
bool heapOverlaps(const Heap& h, uintptr_t base, uint32_t size);

// Makes h an empty heap over [base, base + size).
void heapStart(Heap* h, uintptr_t base, uint32_t size);

// The address of a new block of `size` bytes, or 0 when none fits.
uintptr_t heapAllocate(Heap* h, uint32_t size);

// Frees the block at `block`; false when no block starts there.
bool heapFree(Heap* h, uintptr_t block);

}  // namespace standin

#endif
