// The kernel's heaps: creation over a mapped region, first-fit placement
// with an 8-byte header and word-rounded sizes, frees, faults.
#include <gtest/gtest.h>

#include "core_harness.h"

namespace standin::testing {
namespace {

// Gives the new heap's id, counted from 0, or a negative error. The defaults describe the region
// that the tests below use as heap 0.
int32_t createHeap(uintptr_t base = HEAP_BASE, uint32_t size = HEAP_SIZE) {
  return status(call(iop::KRN_OP_CREATE_HEAP, {base, size}));
}
uintptr_t alloc(int32_t heap, uint32_t size) {
  return call(iop::KRN_OP_ALLOC, {word(heap), size}).value;
}
int32_t freeBlock(int32_t heap, uintptr_t block) {
  return status(call(iop::KRN_OP_FREE, {word(heap), block}));
}

TEST(Heap, CreatedOverItsMappedRegionWithIdsFromZero) {
  startKernel();
  EXPECT_EQ(createHeap(), 0);
  ASSERT_EQ(recorded.mapped.size(), 1u);
  EXPECT_EQ(recorded.mapped[0].first, HEAP_BASE);
  EXPECT_EQ(recorded.mapped[0].second, HEAP_SIZE);
  // The region starts inside heap 0, which is 0x20000 bytes long. The refusal uses up no id: the
  // next creation still gets 1.
  EXPECT_EQ(createHeap(HEAP_BASE + 0x10000, 0x20000), ERR_INVALID)
      << "overlaps heap 0";
  // Starting exactly where heap 0 ends is no overlap, because a region's end is exclusive.
  EXPECT_EQ(createHeap(HEAP_BASE + HEAP_SIZE, 0x1000), 1);
  EXPECT_EQ(createHeap(0, 0x1000), ERR_INVALID);
  // The next two are refused for a base that is not word-aligned and for a size that an 8-byte
  // header alone would fill.
  EXPECT_EQ(createHeap(0x20000002, 0x1000), ERR_INVALID);
  EXPECT_EQ(createHeap(0x20000000, 8), ERR_INVALID);
  EXPECT_EQ(createHeap(0x30000000, 0x1000), 2);
  EXPECT_EQ(createHeap(0x40000000, 0x1000), 3);
  // Ids 0 to 3 are taken by now, so a valid region finds no free heap.
  EXPECT_EQ(createHeap(0x50000000, 0x1000), ERR_NO_RESOURCES);
}

TEST(Heap, RegionThatCannotBeMappedFailsTheCreation) {
  startKernel();
  recorded.mapFails = true;
  EXPECT_EQ(createHeap(), ERR_NO_MEMORY);
}

TEST(Heap, FirstFitWithAHeaderBeforeEveryBlock) {
  startKernel();
  const int32_t heap = createHeap();
  // The first block sits after its header: 8 above the base, so never
  // 32-aligned.
  EXPECT_EQ(alloc(heap, 64), HEAP_BASE + 8);
  // Offsets from the base: the first block and its header take 0 to 72, so this header is at 72
  // and its block at 80 to 88.
  EXPECT_EQ(alloc(heap, 5), HEAP_BASE + 8 + 64 + 8);  // 5 takes 8
  EXPECT_EQ(alloc(heap, 4), HEAP_BASE + 88 + 8);      // after the 8
  EXPECT_EQ(freeBlock(heap, HEAP_BASE + 8), 0);       // a hole of 72
  EXPECT_EQ(alloc(heap, 100), HEAP_BASE + 100 + 8) << "too big for the hole";
  // With its header it takes 64 of the hole's 72 bytes. The next request needs 12, more than the 8
  // left, so it goes behind the block that ends at 208.
  EXPECT_EQ(alloc(heap, 56), HEAP_BASE + 8) << "fits the hole";
  EXPECT_EQ(alloc(heap, 4), HEAP_BASE + 208 + 8)
      << "the 8 bytes left of the hole hold no header and block";
  EXPECT_EQ(heapBlocksInUse(heap), 5);
}

TEST(Heap, WholeRegionCanBeTakenAndNoMore) {
  startKernel();
  const int32_t heap = createHeap();
  // The header needs 8 bytes too, so the largest request that fits is HEAP_SIZE - 8.
  EXPECT_EQ(alloc(heap, HEAP_SIZE), 0u);
  EXPECT_EQ(alloc(heap, 0), 0u);
  // Rounding this size up to a word would wrap to 0 in 32 bits; it must fail, not pass as a tiny
  // block.
  EXPECT_EQ(alloc(heap, 0xFFFFFFFF), 0u);
  EXPECT_EQ(alloc(heap, HEAP_SIZE - 8), HEAP_BASE + 8);
  EXPECT_EQ(alloc(heap, 1), 0u);
  EXPECT_EQ(alloc(5, 16), 0u) << "no such heap";
}

TEST(Heap, BlockTableHasALimit) {
  startKernel();
  const int32_t heap = createHeap();
  // Each block takes 12 bytes with its header. MAX_HEAP_BLOCKS of them must fit the region, or the
  // refusal below would come from lack of room.
  for (uint32_t i = 0; i < MAX_HEAP_BLOCKS; ++i) {
    ASSERT_NE(alloc(heap, 4), 0u) << i;
  }
  EXPECT_EQ(alloc(heap, 4), 0u);
}

TEST(Heap, FreeTakesOnlyLiveBlocksOfThatHeap) {
  startKernel();
  const int32_t heap = createHeap();
  const uintptr_t block = alloc(heap, 32);
  EXPECT_EQ(freeBlock(heap, block + 4), ERR_INVALID);
  EXPECT_EQ(freeBlock(heap + 1, block), ERR_INVALID);
  EXPECT_EQ(freeBlock(heap, 0), ERR_INVALID);
  EXPECT_EQ(freeBlock(heap, block), 0);
  EXPECT_EQ(freeBlock(heap, block), ERR_INVALID) << "freed twice";
  EXPECT_EQ(heapBlocksInUse(heap), 0);
  EXPECT_EQ(heapBlocksInUse(3), -1);
}

TEST(Heap, FaultsFailTheCallsNamed) {
  // The number after @ counts calls of that operation from 1, so the second alloc and the first
  // free fail and the calls after them work.
  startKernel({"alloc@2=fail", "free@1=fail"});
  const int32_t heap = createHeap();
  const uintptr_t first = alloc(heap, 16);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(alloc(heap, 16), 0u);
  EXPECT_NE(alloc(heap, 16), 0u);
  EXPECT_NE(freeBlock(heap, first), 0);
  EXPECT_EQ(heapBlocksInUse(heap), 2) << "a failed free keeps the block";
  EXPECT_EQ(freeBlock(heap, first), 0);

  startKernel({"heap=fail"});
  EXPECT_LT(createHeap(), 0);
  EXPECT_LT(createHeap(), 0) << "every call";
  // The forced failure comes before the region is mapped.
  EXPECT_TRUE(recorded.mapped.empty());
}

}  // namespace
}  // namespace standin::testing
