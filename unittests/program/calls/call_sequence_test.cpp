// The program's whole conversation with its kernel: every kernel call, with
// every argument, in order, and what it printed in between, for the clean
// run and for each way the set-up can fail. The recording kernel hands out
// ids that are not 0 and blocks at any alignment, so an argument that is
// taken from the wrong place, a constant that drifts, a free that is
// skipped or a line printed one call too late shows as a changed sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libc/crt0.h"
#include "test/app_open_mem.h"
#include "test/common_test.h"
#include "test/dvd_hw.h"
#include "test/test_read_iop.h"
#include "unittests/program/calls/recording_kernel.h"
#include "unittests/support/md5_hex.h"

namespace iop::testing::calls {
namespace {

// The kernel may write the whole record: the record must be all of it.
static_assert(sizeof(CompletionRecord) == 32);

using Sequence = std::vector<std::string>;

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The eight command words as the kernel logs them.
std::string words(uint32_t code, const std::string& word1,
                  const std::string& rest = "00000000 00000000 00000000") {
  return hex32(code << 24) + " " + word1 + " " + rest +
         " 00000000 00000000 00000000";
}

// The calls and lines of the flow, piece by piece, for a kernel that hands
// out these heap and queue ids and this device handle.
struct Flow {
  int32_t heap;
  int32_t queue;
  int32_t handle;

  std::string submit(uint32_t code, const std::string& commandWords,
                     const std::string& out, uint32_t outLength,
                     int32_t result = 0) const {
    char text[400];
    std::snprintf(text, sizeof text,
                  "ioctl-async handle=%d command=0x%x in=diCommand [%s] "
                  "length=32 out=%s length=%u queue=%d record=stack -> %d",
                  handle, code, commandWords.c_str(), out.c_str(), outLength,
                  queue, result);
    return text;
  }
  std::string receive(int32_t result = 0) const {
    return "receive queue=" + std::to_string(queue) +
           " slot=stack flags=0 -> " + std::to_string(result);
  }

  Sequence start() const {
    return {
        "set-priority thread=0 priority=11",
        "create-heap base=0x17418000 size=0x20000 -> " + std::to_string(heap),
        "create-queue storage=replyQueueBuf count=8 -> " +
            std::to_string(queue),
        "open path=pathBuf \"/dev/di\" mode=0 -> " + std::to_string(handle)};
  }
  std::string resetSubmit(int32_t result = 0) const {
    return submit(0x8A, words(0x8A, "00000001"), "null", 0, result);
  }
  std::string command86() const {
    return "ioctl handle=" + std::to_string(handle) +
           " command=0x86 in=diCommand [" + words(0x86, "00000001") +
           "] length=32 out=null length=0";
  }
  std::string identitySubmit(int32_t result = 0) const {
    return submit(0x70, words(0x70, "@out"), "block0+24", 32, result);
  }
  std::string allocIdentity(bool fails = false) const {
    return "alloc heap=" + std::to_string(heap) + " size=64 -> " +
           (fails ? "null" : "block0");
  }
  std::string freeIdentity(int32_t result = 0) const {
    return "free heap=" + std::to_string(heap) + " block=block0 -> " +
           std::to_string(result);
  }
};

std::string addressText(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", address);
  return text;
}

// "print " and the text of the printf calls between two kernel calls.
std::string print(const std::string& text) { return "print " + text; }

void append(Sequence* to, const Sequence& more) {
  to->insert(to->end(), more.begin(), more.end());
}

// The range read of the test flow: every block submitted and received,
// with `perBlock` printed after each receive (nothing on success).
Sequence reads(const Flow& flow, const std::string& perBlock) {
  Sequence calls;
  for (uint32_t offset = TEST_RANGE_START; offset < TEST_RANGE_END;
       offset += 1024) {
    calls.push_back(flow.submit(
        0xA8,
        words(0xA8, "@out", "00000400 " + hex32(offset / 4) + " 00000000"),
        "stack", 1024));
    calls.push_back(flow.receive());
    if (!perBlock.empty()) calls.push_back(print(perBlock));
  }
  return calls;
}

std::string md5Of(const std::string& bytes) {
  return testsupport::md5Hex(bytes);
}

std::string rangeBytes() {
  std::string bytes;
  for (uint32_t offset = TEST_RANGE_START; offset < TEST_RANGE_END; ++offset) {
    bytes += static_cast<char>(discByte(offset));
  }
  return bytes;
}

// Adjacent print entries are one in the recording (nothing came between
// them), so they are joined in the expectation too.
Sequence joined(const Sequence& calls) {
  Sequence result;
  for (const std::string& entry : calls) {
    if (!result.empty() && entry.rfind("print ", 0) == 0 &&
        result.back().rfind("print ", 0) == 0) {
      result.back() += entry.substr(6);
    } else {
      result.push_back(entry);
    }
  }
  return result;
}

// Compares two call sequences and reports the first difference with its
// neighbours, not thousands of entries.
void expectCalls(const Sequence& actual, const Sequence& expectedCalls) {
  const Sequence expected = joined(expectedCalls);
  if (actual == expected) return;
  size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  std::string report = "call sequences differ at entry " + std::to_string(at) +
                       " (of " + std::to_string(actual.size()) + " recorded, " +
                       std::to_string(expected.size()) + " expected)\n";
  if (at > 0) report += "  before: " + expected[at - 1] + "\n";
  report += "  expected: " +
            (at < expected.size() ? expected[at] : std::string("(end)")) +
            "\n  recorded: " +
            (at < actual.size() ? actual[at] : std::string("(end)"));
  ADD_FAILURE() << report;
}

void runStart() { _start(); }

// The whole program from its entry point.
Recording runProgram(const Plan& plan) { return record(plan, runStart); }

Plan distinctIds() {
  Plan plan;
  plan.heapId = 5;
  plan.queueId = 3;
  plan.openResult = 7;
  return plan;
}

// Through the identity: the calls and lines of a set-up that succeeds.
Sequence cleanSetup(const Flow& flow, uint32_t firstBlock) {
  const std::string id = addressText(firstBlock + 24);
  const std::string company = addressText(firstBlock + 28);
  Sequence calls = flow.start();
  append(&calls,
         {print("(DVDLowInit) KRN_Open succeeded\n"), flow.resetSubmit(),
          flow.receive(), print("[callReset] Reset succeeded\n"),
          flow.command86(), print("Calling ReadDiskId\n"), flow.allocIdentity(),
          print("Disk ID address: " + id + "\n"), flow.identitySubmit(),
          flow.receive(),
          print("Game name: (" + id + ") 'DTST'\nCompany: '(" + company +
                ") SI'\nGame version: 3\n"),
          flow.freeIdentity()});
  return calls;
}

TEST(CallSequence, CleanRunFromStartToTheEnd) {
  const Plan plan = distinctIds();
  const Recording run = runProgram(plan);
  const Flow flow{5, 3, 7};
  Sequence expected = cleanSetup(flow, run.firstBlock);
  append(&expected, reads(flow, ""));
  append(&expected, {print("MD5 Sum: " + md5Of(rangeBytes()) +
                           "\n(dvd_main) Exiting normally (PASSED)\n"),
                     "destroy thread=0 value=null"});
  expectCalls(run.calls, expected);
  EXPECT_EQ(run.end, End::ThreadEnded);
}

TEST(CallSequence, EveryReadFailingStillDigestsAndEnds) {
  Plan plan = distinctIds();
  plan.driveResult[0xA8] = 2;
  const Recording run = runProgram(plan);
  const Flow flow{5, 3, 7};
  Sequence expected = cleanSetup(flow, run.firstBlock);
  append(&expected, reads(flow, "ERROR - Read command had an error\n"));
  append(&expected, {print("MD5 Sum: " + md5Of(std::string(0x200000, '\0')) +
                           "\n(dvd_main) Exiting normally (PASSED)\n"),
                     "destroy thread=0 value=null"});
  expectCalls(run.calls, expected);
}

// Each way the set-up can fail, from the entry point: every call up to the
// end of the run, the identity buffer freed on every path that took it.
struct FailureRow {
  const char* what;
  Plan plan;
  Sequence tail;  // after the first four calls (priority, heap, queue, open)
  End end;
  int exitStatus;
};

TEST(CallSequence, EverySetUpFailureFromStartToTheEnd) {
  const Flow flow{5, 3, 7};
  const std::string failed = "initTest failed\n";
  const std::string destroyed = "destroy thread=0 value=null";
  const std::string opened = "(DVDLowInit) KRN_Open succeeded\n";
  const std::string reset = "[callReset] Reset succeeded\n";

  auto with = [](auto change) {
    Plan plan = distinctIds();
    change(plan);
    return plan;
  };
  // Through the identity's submission (the identity's own rows).
  auto upToIdentity = [&](uint32_t firstBlock, int32_t submitted) {
    return Sequence{
        print(opened),
        flow.resetSubmit(),
        flow.receive(),
        print(reset),
        flow.command86(),
        print("Calling ReadDiskId\n"),
        flow.allocIdentity(),
        print("Disk ID address: " + addressText(firstBlock + 24) + "\n"),
        flow.identitySubmit(submitted)};
  };

  std::vector<FailureRow> rows;
  for (const auto& [result, line] :
       std::vector<std::pair<int32_t, std::string>>{
           {-6, "(test_id_iop) Error: pathname does not exist\n"},
           {-5, "(main) Error: connection limit has been reached\n"},
           {-1, "(main) Error: calling thread lacks permission\n"},
           {-7, "(main) Error: KRN_Open failed (-7)\n"}}) {
    rows.push_back({"open fails",
                    with([result = result](Plan& p) { p.openResult = result; }),
                    {print(line + failed), destroyed},
                    End::ThreadEnded,
                    -1});
  }
  for (const auto& [result, line] :
       std::vector<std::pair<uint32_t, std::string>>{
           {0x10, "ERROR - Command timed out\n"},
           {2, "ERROR - Command had an error\n"},
           {3, ""}}) {
    rows.push_back(
        {"reset answers",
         with([result = result](Plan& p) { p.driveResult[0x8A] = result; }),
         {print(opened), flow.resetSubmit(), flow.receive(),
          print(line + failed), destroyed},
         End::ThreadEnded,
         -1});
  }
  rows.push_back({"reset receive fails",
                  with([](Plan& p) { p.receiveFails = {0x8A}; }),
                  {print(opened), flow.resetSubmit(), flow.receive(-1),
                   print("Receive error on replyQueue\n" + failed), destroyed},
                  End::ThreadEnded,
                  -1});
  rows.push_back(
      {"reset refused",
       with([](Plan& p) { p.refused = {0x8A}; }),
       {print(opened), flow.resetSubmit(-4),
        print("ERROR - Command submission failed (-4)\n" + failed), destroyed},
       End::ThreadEnded,
       -1});
  rows.push_back(
      {"identity buffer cannot be taken",
       with([](Plan& p) { p.allocFailsAt = 1; }),
       {print(opened), flow.resetSubmit(), flow.receive(), print(reset),
        flow.command86(), print("Calling ReadDiskId\n"),
        flow.allocIdentity(true),
        print("(appAllocAlign32) Error: allocation of 64 bytes failed\n"
              "(callReadDiskID) Allocation failed\n"
              "exit(1) called\n")},
       End::StoppedInExit,
       1});

  // The identity rows need the block's address: filled in below.
  struct IdentityRow {
    Plan plan;
    int32_t submitted;
    int32_t received;  // 1: no receive at all
    std::string line;
  };
  const std::vector<IdentityRow> identityRows = {
      {with([](Plan& p) { p.driveResult[0x70] = 0x10; }), 0, 0,
       "ERROR - Command timed out\n"},
      {with([](Plan& p) { p.driveResult[0x70] = 2; }), 0, 0,
       "ERROR - Command had an error\n"},
      {with([](Plan& p) { p.driveResult[0x70] = 0; }), 0, 0, ""},
      {with([](Plan& p) { p.driveResult[0x70] = 3; }), 0, 0, ""},
      {with([](Plan& p) { p.receiveFails = {0x70}; }), 0, -1,
       "Receive error on replyQueue\n"},
      {with([](Plan& p) { p.refused = {0x70}; }), -4, 1,
       "ERROR - Command submission failed (-4)\n"},
  };

  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    const Recording run = runProgram(row.plan);
    Flow rowFlow = flow;
    rowFlow.handle = row.plan.openResult;
    Sequence expected = rowFlow.start();
    append(&expected, row.tail);
    expectCalls(run.calls, expected);
    EXPECT_EQ(run.end, row.end);
    EXPECT_EQ(run.exitStatus, row.exitStatus);
  }
  for (const IdentityRow& row : identityRows) {
    const Recording run = runProgram(row.plan);
    SCOPED_TRACE("identity fails: " + row.line);
    Sequence expected = flow.start();
    append(&expected, upToIdentity(run.firstBlock, row.submitted));
    if (row.received != 1) expected.push_back(flow.receive(row.received));
    if (!row.line.empty()) expected.push_back(print(row.line));
    expected.push_back(flow.freeIdentity());
    expected.push_back(print(failed));
    expected.push_back(destroyed);
    expectCalls(run.calls, expected);
    EXPECT_EQ(run.end, End::ThreadEnded);
  }
}

TEST(CallSequence, EarlyFailuresEndWhereTheyStart) {
  struct Row {
    Plan plan;
    Sequence expected;
    End end;
  };
  Plan heapFails;
  heapFails.heapId = -1;
  Plan queueFails;
  queueFails.queueId = -2;
  Plan queueFailsAndDestroyReturns = queueFails;
  queueFailsAndDestroyReturns.destroyReturns = true;
  Plan freeFails;
  freeFails.freeResult = -3;
  Plan destroyReturns;
  destroyReturns.destroyReturns = true;
  destroyReturns.openResult = -6;
  const std::vector<Row> rows = {
      {heapFails,
       {"set-priority thread=0 priority=11",
        "create-heap base=0x17418000 size=0x20000 -> -1",
        print("KRN_CreateHeap failed for open heap\nexit(1) called\n")},
       End::StoppedInExit},
      {queueFails,
       {"set-priority thread=0 priority=11",
        "create-heap base=0x17418000 size=0x20000 -> 0",
        "create-queue storage=replyQueueBuf count=8 -> -2",
        print("Can't create reply queue - exit\n"),
        "destroy thread=0 value=null"},
       End::ThreadEnded},
      {queueFailsAndDestroyReturns,
       {"set-priority thread=0 priority=11",
        "create-heap base=0x17418000 size=0x20000 -> 0",
        "create-queue storage=replyQueueBuf count=8 -> -2",
        print("Can't create reply queue - exit\n"),
        "destroy thread=0 value=null", print("exit(1) called\n")},
       End::StoppedInExit},
      {destroyReturns,
       {"set-priority thread=0 priority=11",
        "create-heap base=0x17418000 size=0x20000 -> 0",
        "create-queue storage=replyQueueBuf count=8 -> 0",
        "open path=pathBuf \"/dev/di\" mode=0 -> -6",
        print("(test_id_iop) Error: pathname does not exist\n"
              "initTest failed\n"),
        "destroy thread=0 value=null", print("exit(1) called\n")},
       End::StoppedInExit},
  };
  for (const Row& row : rows) {
    const Recording run = runProgram(row.plan);
    expectCalls(run.calls, row.expected);
    EXPECT_EQ(run.end, row.end);
  }

  // A free that fails is fatal, after the identity was printed.
  const Recording run = runProgram(freeFails);
  const Flow flow{0, 0, 0};
  Sequence expected = cleanSetup(flow, run.firstBlock);
  expected.back() = flow.freeIdentity(-3);
  expected.push_back(print("appOpenFree returned an error\nexit(1) called\n"));
  expectCalls(run.calls, expected);
  EXPECT_EQ(run.end, End::StoppedInExit);
  EXPECT_EQ(run.exitStatus, 1);
}

TEST(CallSequence, DestroyThreadThatReturnsAtTheEndStopsInExitZero) {
  Plan plan;
  plan.destroyReturns = true;
  const Recording run = runProgram(plan);
  ASSERT_GE(run.calls.size(), 2u);
  EXPECT_EQ(run.calls[run.calls.size() - 2], "destroy thread=0 value=null");
  EXPECT_EQ(run.calls.back(), print("exit(0) called\n"));
  EXPECT_EQ(run.end, End::StoppedInExit);
  EXPECT_EQ(run.exitStatus, 0);
}

// The caller's handle holds what the open returned, whatever it is.
TEST(InitTest, HandleHoldsTheOpensResultAlsoWhenTheOpenFails) {
  for (const int32_t result : {-6, -5, -1, -7, 0, 7}) {
    Plan plan;
    plan.openResult = result;
    int32_t handle = 0x5A5A5A5A;
    record(plan, [&handle] { initTest(&handle); });
    EXPECT_EQ(handle, result);
  }
}

// The partition open: its buffer, its line before the submission, its
// command over what the set-up left in the block, its free.
TEST(CallOpenPartition, LinePrintedBeforeTheSubmission) {
  Plan plan = distinctIds();
  plan.blockOffset = 4;
  uint8_t opened = 9;
  const Recording run = record(plan, [&opened] {
    int32_t handle;
    if (initTest(&handle) == 1) opened = callOpenPartition(handle);
  });
  EXPECT_EQ(opened, 1);
  const Flow flow{5, 3, 7};
  const Sequence expectedTail = {
      "alloc heap=5 size=18980 -> block1",
      print("(callOpenPartition) Assuming ZPD (encrypted) disk\n"),
      flow.submit(0x8B, words(0x8B, "00090000"), "block1+28", 18916),
      flow.receive(), "free heap=5 block=block1 -> 0"};
  ASSERT_GE(run.calls.size(), expectedTail.size());
  EXPECT_EQ(Sequence(run.calls.end() - static_cast<long>(expectedTail.size()),
                     run.calls.end()),
            expectedTail);
}

// The aligned pointer is the first multiple of the alignment at or above
// the raw block, for every address a kernel may return: odd ones and those
// 2 above a multiple of 4 included.
TEST(OpenHeap, AlignedPointerFromABlockAtAnyAlignment) {
  for (const uint32_t alignment : {32u, 64u}) {
    for (uint32_t offset = 0; offset < 64; ++offset) {
      Plan plan;
      plan.blockOffset = offset;
      void* aligned = nullptr;
      void* raw = nullptr;
      uint8_t ok = 0;
      const Recording run = record(plan, [&] {
        setupOpenAppHeap();
        ok = alignment == 32 ? appOpenAllocAlign32(100, &aligned, &raw)
                             : appOpenAllocAlign64(100, &aligned, &raw);
      });
      SCOPED_TRACE(std::to_string(alignment) + " bytes, block at " +
                   std::to_string(offset) + " above a multiple of 64");
      ASSERT_EQ(ok, 1);
      const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
      const uintptr_t a = reinterpret_cast<uintptr_t>(aligned);
      ASSERT_EQ(r % 64, offset);
      const uintptr_t firstMultiple =
          (r + alignment - 1) & ~uintptr_t{alignment - 1};
      EXPECT_EQ(a, firstMultiple);
      EXPECT_LE(a + 100, r + 100 + alignment);
      EXPECT_EQ(run.calls.back(),
                "alloc heap=0 size=" + std::to_string(100 + alignment) +
                    " -> block0");
    }
  }
}

}  // namespace
}  // namespace iop::testing::calls
