/*
 * Manages heap blocks with a table held outside the region itself, so nothing here reads or writes
 * the program's memory. The table stays sorted by offset, and both allocation and freeing rely on
 * and keep that order. Free space is not recorded: it is whatever lies between neighbouring
 * blocks.
 */
#include "standin/core/kernel/heap.h"

namespace standin {

bool heapRegionUsable(uintptr_t base, uint32_t size) {
  const uint64_t end = static_cast<uint64_t>(base) + size;
  return base != 0 && base % 4 == 0 && size % 4 == 0 &&
         size > HEAP_BLOCK_HEADER && end <= static_cast<uint64_t>(UINTPTR_MAX);
}

bool heapOverlaps(const Heap& h, uintptr_t base, uint32_t size) {
  const uint64_t end = static_cast<uint64_t>(base) + size;
  // Regions that only touch do not overlap, as both ends are exclusive.
  return h.used && base < h.base + h.size && h.base < end;
}

void heapStart(Heap* h, uintptr_t base, uint32_t size) {
  h->used = true;
  h->base = base;
  h->size = size;
  h->blockCount = 0;
}

// First fit: the lowest gap that holds a header and the rounded size.
uintptr_t heapAllocate(Heap* h, uint32_t size) {
  if (size == 0 || size > h->size || h->blockCount == MAX_HEAP_BLOCKS) {
    return 0;
  }
  // A size of 5 is rounded to 8 and needs 16 bytes with its header. 64 bits keep the rounding from
  // wrapping.
  const uint64_t need = HEAP_BLOCK_HEADER + ((uint64_t{size} + 3) & ~3ull);
  uint64_t gapStart = 0;
  uint32_t at = 0;
  for (; at <= h->blockCount; ++at) {
    // Offsets point past the header, so a gap ends where the next block's header begins.
    const uint64_t gapEnd =
        at < h->blockCount ? h->blocks[at].offset - HEAP_BLOCK_HEADER : h->size;
    if (gapStart + need <= gapEnd) break;
    if (at < h->blockCount) {
      gapStart = uint64_t{h->blocks[at].offset} + h->blocks[at].size;
    }
  }
  if (at > h->blockCount) return 0;
  // Later entries move up one place to keep the table sorted.
  for (uint32_t i = h->blockCount; i > at; --i) h->blocks[i] = h->blocks[i - 1];
  h->blocks[at].offset = static_cast<uint32_t>(gapStart + HEAP_BLOCK_HEADER);
  h->blocks[at].size = static_cast<uint32_t>(need - HEAP_BLOCK_HEADER);
  ++h->blockCount;
  return h->base + h->blocks[at].offset;
}

bool heapFree(Heap* h, uintptr_t block) {
  for (uint32_t i = 0; i < h->blockCount; ++i) {
    // Only a block's exact start address matches; an inner address, or one already freed and not
    // handed out again, gives false.
    if (h->base + h->blocks[i].offset != block) continue;
    for (uint32_t j = i + 1; j < h->blockCount; ++j) {
      h->blocks[j - 1] = h->blocks[j];
    }
    --h->blockCount;
    return true;
  }
  return false;
}

}  // namespace standin
