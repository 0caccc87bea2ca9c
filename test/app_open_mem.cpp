#include "test/app_open_mem.h"

#include "kernel/kernel.h"
#include "test/debug.h"

namespace iop {

s32 openHeapId;

void setupOpenAppHeap() {
  openHeapId =
      KRN_CreateHeap(reinterpret_cast<void*>(OPEN_HEAP_BASE), OPEN_HEAP_SIZE);
  if (openHeapId >= 0) return;
  printf("KRN_CreateHeap failed for open heap\n");
  exit(1);
}

void* appOpenAlloc(u32 size) { return KRN_Alloc(openHeapId, size); }

void appOpenFree(void* block) {
  if (KRN_Free(openHeapId, block) == 0) return;
  printf("appOpenFree returned an error\n");
  exit(1);
}

namespace {

// The whole alignment is added, so the aligned pointer followed by `size`
// bytes always lies inside the block. A size whose enlarged block does not
// fit in 32 bits cannot be asked for (the sum would wrap to a few bytes):
// it fails as an allocation the kernel refused, without a kernel call, and
// the message gives the enlarged size held at the 32-bit maximum.
u8 allocAligned(u32 size, u32 alignment, const char* failure, void** aligned,
                void** raw) {
  u32 enlarged = size + alignment;
  const bool fits = enlarged >= size;  // the sum did not wrap
  if (!fits) enlarged = 0xFFFFFFFFu;
  void* block = fits ? appOpenAlloc(enlarged) : nullptr;
  *raw = block;
  if (block == nullptr) {
    printf(failure, enlarged);
    return 0;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  const uintptr_t mask = alignment - 1;
  *aligned = (address & mask) == 0
                 ? block
                 : reinterpret_cast<void*>((address + alignment) & ~mask);
  return 1;
}

}  // namespace

u8 appOpenAllocAlign32(u32 size, void** aligned, void** raw) {
  return allocAligned(
      size, 32, "(appAllocAlign32) Error: allocation of %u bytes failed\n",
      aligned, raw);
}

u8 appOpenAllocAlign64(u32 size, void** aligned, void** raw) {
  return allocAligned(
      size, 64, "(appAllocAlign64) Error: allocation of %u bytes failed\n",
      aligned, raw);
}

}  // namespace iop
