// The open heap and its aligned allocations, run as program code against
// the stand-in kernel, whose first-fit heap puts a block 8 bytes after its
// header: spacer blocks move the next block to any word address.
#include <gtest/gtest.h>

#include "program_harness.h"
#include "standin/core/kernel/kernel.h"

namespace iop::testing {
namespace {

constexpr uintptr_t BASE = OPEN_HEAP_BASE;

struct AlignCase {
  u32 alignment;
  u32 spacer;  // bytes taken first, 0 for none
  uintptr_t raw;
  uintptr_t aligned;
};

TEST(OpenHeap, AlignedPointerIsTheFirstMultipleAtOrAboveTheBlock) {
  const AlignCase cases[] = {
      {32, 0, BASE + 8, BASE + 32},    // 8 above: 24 up
      {32, 16, BASE + 32, BASE + 32},  // aligned already: unchanged
      {32, 20, BASE + 36, BASE + 64},  // 4 above a multiple: 28 up
      {32, 24, BASE + 40, BASE + 64},
      {64, 0, BASE + 8, BASE + 64},
      {64, 48, BASE + 64, BASE + 64},
      {64, 52, BASE + 68, BASE + 128},  // 4 above a multiple: 60 up
  };
  for (const AlignCase& c : cases) {
    void* aligned = nullptr;
    void* raw = nullptr;
    u8 ok = 0;
    const ProgramRun run = runProgramCode([&] {
      setupOpenAppHeap();
      if (c.spacer != 0) appOpenAlloc(c.spacer);
      ok = c.alignment == 32 ? appOpenAllocAlign32(100, &aligned, &raw)
                             : appOpenAllocAlign64(100, &aligned, &raw);
    });
    const std::string what =
        std::to_string(c.alignment) + "/" + std::to_string(c.spacer);
    EXPECT_EQ(ok, 1) << what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(raw), c.raw) << what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned), c.aligned) << what;
    // The aligned pointer and the size requested lie inside the block.
    EXPECT_LE(reinterpret_cast<uintptr_t>(aligned) + 100,
              c.raw + 100 + c.alignment);
    EXPECT_EQ(run.traced("alloc").back(),
              "alloc heap=0 size=" + std::to_string(100 + c.alignment) +
                  " -> " + hexAddress(c.raw));
    EXPECT_EQ(run.console, "") << what;
  }
}

struct FailureCase {
  u32 alignment;
  const char* message;
};

TEST(OpenHeap, FailedAllocationPrintsTheEnlargedSizeAndLeavesTheAlignedSlot) {
  const FailureCase cases[] = {
      {32, "(appAllocAlign32) Error: allocation of 64 bytes failed\n"},
      {64, "(appAllocAlign64) Error: allocation of 96 bytes failed\n"},
  };
  for (const FailureCase& c : cases) {
    void* const untouched = reinterpret_cast<void*>(0x5A5A5A5A);
    void* aligned = untouched;
    void* raw = untouched;
    u8 ok = 1;
    const ProgramRun run = runProgramCode(
        [&] {
          setupOpenAppHeap();
          ok = c.alignment == 32 ? appOpenAllocAlign32(32, &aligned, &raw)
                                 : appOpenAllocAlign64(32, &aligned, &raw);
        },
        {"alloc@1=fail"});
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(aligned, untouched);
    EXPECT_EQ(run.console, c.message);
  }
}

// Sizes near the top of the 32-bit range: where size + alignment does not
// fit, the sum would wrap to a few bytes and the aligned pointer would lie
// outside the block. Such a request fails as a refused allocation, without
// a kernel call, and names the enlarged size held at 4294967295; the largest
// size that fits goes to the kernel, which refuses it, with the same line.
TEST(OpenHeap, EnlargedSizePastThirtyTwoBitsFailsAsARefusedAllocation) {
  struct Row {
    u32 alignment;
    u32 size;
    bool kernelAsked;
  };
  const Row rows[] = {
      {32, 0xFFFFFFDF, true},  {32, 0xFFFFFFE0, false}, {32, 0xFFFFFFF0, false},
      {32, 0xFFFFFFFF, false}, {64, 0xFFFFFFBF, true},  {64, 0xFFFFFFC0, false},
      {64, 0xFFFFFFF0, false}, {64, 0xFFFFFFFF, false},
  };
  for (const Row& row : rows) {
    const std::string what =
        std::to_string(row.alignment) + "/" + std::to_string(row.size);
    void* const untouched = reinterpret_cast<void*>(0x5A5A5A5A);
    void* aligned = untouched;
    void* raw = untouched;
    u8 ok = 1;
    const ProgramRun run = runProgramCode([&] {
      setupOpenAppHeap();
      ok = row.alignment == 32 ? appOpenAllocAlign32(row.size, &aligned, &raw)
                               : appOpenAllocAlign64(row.size, &aligned, &raw);
    });
    EXPECT_EQ(ok, 0) << what;
    EXPECT_EQ(raw, nullptr) << what;
    EXPECT_EQ(aligned, untouched) << what;
    EXPECT_EQ(run.console, "(appAllocAlign" + std::to_string(row.alignment) +
                               ") Error: allocation of 4294967295 bytes "
                               "failed\n")
        << what;
    const std::vector<std::string> allocs = run.traced("alloc");
    if (row.kernelAsked) {
      EXPECT_EQ(allocs,
                std::vector<std::string>{"alloc heap=0 size=4294967295 -> 0x0"})
          << what;
    } else {
      EXPECT_TRUE(allocs.empty()) << what;
    }
  }
}

TEST(OpenHeap, HeapIdZeroIsASuccess) {
  s32 id = -1;
  const ProgramRun run = runProgramCode([&] {
    setupOpenAppHeap();
    id = openHeapId;
  });
  EXPECT_EQ(id, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.traced("create-heap"),
            std::vector<std::string>{
                "create-heap base=0x17418000 size=0x20000 -> 0"});
}

TEST(OpenHeap, FatalFailuresStopInExit) {
  struct Fatal {
    const char* fault;
    const char* console;
  };
  const Fatal cases[] = {
      {"heap=fail", "KRN_CreateHeap failed for open heap\nexit(1) called\n"},
      {"free=fail", "appOpenFree returned an error\nexit(1) called\n"},
  };
  for (const Fatal& c : cases) {
    bool returned = false;
    const ProgramRun run = runProgramCode(
        [&] {
          setupOpenAppHeap();
          appOpenFree(appOpenAlloc(16));
          returned = true;
        },
        {c.fault});
    EXPECT_FALSE(returned) << c.fault;
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.result.end, standin::SessionEnd::StoppedInExit);
    EXPECT_EQ(run.result.exitStatus, 1);
  }
}

}  // namespace
}  // namespace iop::testing
