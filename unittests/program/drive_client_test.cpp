// The drive client's commands beside the test flow: the reset with flag 0
// and the partition open, with every drive answer and failure.
#include <gtest/gtest.h>

#include "program_harness.h"
#include "standin/core/kernel/kernel.h"
#include "test/test_read_iop.h"

namespace iop::testing {
namespace {

// The set-up sends a reset of its own, so this call's reset is the second in the trace and is
// checked against that first one.
TEST(CallReset, FlagZeroReturnsZeroAndPrintsNothingOnSuccess) {
  // Both start at values the call must replace. A failed ASSERT inside the lambda leaves only the
  // lambda, and these values then make the checks below fail.
  u8 result = 1;
  std::string printed = "?";
  const ProgramRun run = runProgramCode([&] {
    s32 handle;
    ASSERT_EQ(initTest(&handle), 1);
    const size_t mark = consoleSoFar();
    result = callReset(handle, 0);
    printed = consoleSince(mark);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "");
  const std::vector<std::string> resets = run.traced("ioctl-async 0x8a");
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[1], resets[0]) << "the same block, and the drive said 1";
  // The last 13 characters are exactly "result=1 -> 0": the drive's answer, then the submission's
  // own return value.
  EXPECT_EQ(resets[1].substr(resets[1].size() - 13), "result=1 -> 0");
}

// One fault script and its outcome: `printed` is what follows the ZPD line, and `result` is 1 only
// for the run without faults.
struct PartitionCase {
  std::vector<const char*> faults;
  const char* printed;
  u8 result;
};

TEST(CallOpenPartition, EveryAnswerFreesTheBuffer) {
  const std::string zpd = "(callOpenPartition) Assuming ZPD (encrypted) disk\n";
  // The set-up makes the first allocation, submissions and receives.
  const std::vector<PartitionCase> cases = {
      {{}, "", 1},
      {{"partition=timeout"}, "ERROR - Command timed out\n", 0},
      {{"partition=error"}, "ERROR - Command had an error\n", 0},
      {{"partition=3"}, "ERROR - Unknown callback value: 0x3\n", 0},
      {{"partition=0"}, "ERROR - Unknown callback value: 0x0\n", 0},
      {{"receive@3=fail"}, "Receive error on replyQueue\n", 0},
      {{"submit@3=refuse"}, "ERROR - Command submission failed (-4)\n", 0},
  };
  for (const PartitionCase& c : cases) {
    u8 result = 9;
    std::string printed;
    s32 blocksLeft = -1;
    u8 argumentBytes[16] = {};
    const ProgramRun run = runProgramCode(
        [&] {
          s32 handle;
          ASSERT_EQ(initTest(&handle), 1);
          const size_t mark = consoleSoFar();
          result = callOpenPartition(handle);
          printed = consoleSince(mark);
          // Read while the program still runs; zero means that the set-up's block has been given
          // back too.
          blocksLeft = standin::heapBlocksInUse(openHeapId);
          std::memcpy(argumentBytes, diCommand.bytes + 4, sizeof argumentBytes);
        },
        c.faults);
    const std::string what = c.faults.empty() ? "none" : c.faults[0];
    EXPECT_EQ(result, c.result) << what;
    EXPECT_EQ(printed, zpd + c.printed) << what;
    EXPECT_EQ(blocksLeft, 0) << what << ": the buffer was not freed";
    const std::vector<std::string> allocs = run.traced("alloc");
    ASSERT_EQ(allocs.size(), 2u);
    // Skips the three characters of "-> " to keep the address the kernel gave out.
    const std::string block = allocs[1].substr(allocs[1].find("-> ") + 3);
    // 18980 is the enlarged size: the 32-byte aligned allocator adds 32 to a request of 18948.
    EXPECT_EQ(allocs[1], "alloc heap=0 size=18980 -> " + block);
    // The free must name the block as allocated, not the aligned pointer made from it.
    EXPECT_EQ(run.traced("free").back(),
              "free heap=0 block=" + block + " -> 0");
    // Big-endian bytes 00 09 00 00 form the word 0x00090000; the other twelve are zero.
    const u8 expectedArguments[16] = {0, 9, 0, 0};
    EXPECT_EQ(std::memcmp(argumentBytes, expectedArguments, 16), 0)
        << "the block keeps 0x90000 and three zero words";
    EXPECT_EQ(run.result.end, standin::SessionEnd::ThreadEnded);
  }
}

// The 1 KiB read at 0x40000 puts word offset 0x10000 in bytes 12 to 15 of the command block, which
// the partition open must clear.
TEST(CallOpenPartition, SendsTheArgumentAndZerosOverWhatTheReadLeft) {
  const ProgramRun run = runProgramCode([&] {
    s32 handle;
    ASSERT_EQ(initTest(&handle), 1);
    u8 digest[16];
    do_MD5_sum(handle, 0x40000, 0x40400, digest);
    callOpenPartition(handle);
  });
  // The input is 32 bytes: 8 spelled out, then 48 hex digits for the 24 zero bytes.
  EXPECT_EQ(
      run.traced("ioctl-async 0x8b"),
      std::vector<std::string>{"ioctl-async 0x8b in=8b00000000090000" +
                               std::string(48, '0') +
                               " cmd=DI_CMD_OPEN_PARTITION arg=0x90000"
                               " out=18916 queue=0 result=1 -> 0"});
}

// Allocation 1 belongs to the set-up, so failing the second hits the partition buffer.
TEST(CallOpenPartition, BufferThatCannotBeTakenEndsInExit) {
  bool returned = false;
  const ProgramRun run = runProgramCode(
      [&] {
        s32 handle;
        ASSERT_EQ(initTest(&handle), 1);
        callOpenPartition(handle);
        returned = true;
      },
      {"alloc@2=fail"});
  EXPECT_FALSE(returned);
  // No ZPD line appears, because the buffer is taken before that line is printed.
  EXPECT_EQ(run.console,
            std::string(SETUP_TRANSCRIPT) +
                "(appAllocAlign32) Error: allocation of 18980 bytes failed\n"
                "(callOpenPartition) allocation failed\n"
                "exit(1) called\n");
  EXPECT_EQ(run.result.end, standin::SessionEnd::StoppedInExit);
  EXPECT_EQ(run.result.exitStatus, 1);
  // Exit comes before any submission, so the drive never sees the command.
  EXPECT_TRUE(run.traced("ioctl-async 0x8b").empty());
}

}  // namespace
}  // namespace iop::testing
