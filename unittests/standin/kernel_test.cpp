// Threads, the device open, operations the stand-in does not provide, and
// the trace lines of every call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core_harness.h"

namespace standin::testing {
namespace {

TEST(Thread, DestroyEndsTheCallerOnly) {
  startKernel();
  // Thread 0 is the caller. The action, not a status, tells the host to end the thread, since a
  // destroyed caller gets no result.
  EXPECT_EQ(call(iop::KRN_OP_DESTROY_THREAD, {0, 0}).action,
            KernelAction::ThreadEnded);
  const KernelResult other = call(iop::KRN_OP_DESTROY_THREAD, {3, 0});
  EXPECT_EQ(other.action, KernelAction::Return);
  EXPECT_EQ(status(other), ERR_INVALID);
}

TEST(Thread, DestroyMayBeMadeToReturn) {
  // With this fault the call comes back with status 0, so a program's code after its own destroy
  // call can be reached.
  startKernel({"destroy=return"});
  const KernelResult r = call(iop::KRN_OP_DESTROY_THREAD, {0, 0});
  EXPECT_EQ(r.action, KernelAction::Return);
  EXPECT_EQ(status(r), 0);
}

TEST(Thread, PriorityOfTheCaller) {
  startKernel();
  EXPECT_EQ(status(call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, 11})), 0);
  // Thread 1 does not exist. The two calls after it name the caller but give priorities 0 and -1,
  // which are below the accepted range.
  EXPECT_EQ(status(call(iop::KRN_OP_SET_THREAD_PRIORITY, {1, 11})),
            ERR_INVALID);
  EXPECT_EQ(status(call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, 0})), ERR_INVALID);
  EXPECT_EQ(status(call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, word(-1)})),
            ERR_INVALID);
}

// Opens with mode 0 and gives the handle or a negative error. The path travels as an address, so a
// null path reaches the kernel as 0.
int32_t open(const char* path) {
  return status(call(iop::KRN_OP_OPEN, {word(path), 0}));
}

TEST(Open, HandlesFromZeroUpToTheConnectionLimit) {
  startKernel();
  for (int32_t h = 0; h < 4; ++h) EXPECT_EQ(open("/dev/di"), h);
  EXPECT_EQ(open("/dev/di"), ERR_MAX_CONNECTIONS);
  // The four handles are taken by now, yet a wrong path still gets its own error: the path is
  // looked at before the free slots. A trailing slash makes it another path.
  EXPECT_EQ(open("/dev/dvd"), ERR_NO_SUCH_PATH);
  EXPECT_EQ(open("/dev/di/"), ERR_NO_SUCH_PATH);
  EXPECT_EQ(open(nullptr), ERR_INVALID);
  // A path of 100 characters is longer than the kernel takes, so it is an invalid argument and not
  // a path that was not found.
  const std::string longPath(100, 'x');
  EXPECT_EQ(open(longPath.c_str()), ERR_INVALID);
}

// Every open takes one of MAX_HANDLES slots, a forced handle too: one more
// gives -5, the program's KRN_ERR_MAX_CONNECTIONS.
TEST(Open, MoreOpensThanHandlesGiveMaxConnections) {
  startKernel();
  for (uint32_t h = 0; h < MAX_HANDLES; ++h) {
    ASSERT_EQ(open("/dev/di"), static_cast<int32_t>(h));
  }
  EXPECT_EQ(open("/dev/di"), -5);
  EXPECT_EQ(open("/dev/di"), iop::KRN_ERR_MAX_CONNECTIONS);
  EXPECT_EQ(recorded.trace.back(), "open path=\"/dev/di\" mode=0 -> -5");
  const Command cmd86(0x86, {1});
  // The refused opens must not have disturbed the handles given before: each one still gets 1, the
  // drive's answer for success.
  for (uint32_t h = 0; h < MAX_HANDLES; ++h) {
    EXPECT_EQ(
        status(call(iop::KRN_OP_IOCTL, {h, 0x86, word(cmd86.bytes), 32, 0, 0})),
        1)
        << "handle " << h << " still reaches the drive";
  }

  // The forced handle is the same number each time, yet each open uses a slot. Once the slots are
  // gone the call gives -5 instead of 9, and its trace line keeps the fault mark.
  startKernel({"open=9"});
  for (uint32_t h = 0; h < MAX_HANDLES; ++h) ASSERT_EQ(open("/dev/di"), 9);
  EXPECT_EQ(open("/dev/di"), -5);
  EXPECT_EQ(recorded.trace.back(),
            "open path=\"/dev/di\" mode=0 -> -5 [fault]");

  // A forced negative result takes no slot, so one open more than MAX_HANDLES still gives -1 and
  // not -5.
  startKernel({"open=-1"});
  for (uint32_t i = 0; i <= MAX_HANDLES; ++i) EXPECT_EQ(open("/dev/di"), -1);
}

TEST(Open, ForcedResult) {
  startKernel({"open=-1"});
  EXPECT_EQ(open("/dev/di"), -1);
  startKernel({"open=-2"});
  EXPECT_EQ(open("/dev/di"), -2);
  // A forced handle of zero or more is a real one.
  startKernel({"open=7"});
  // This path would be refused without the fault. The forced handle 7 is then good for a drive
  // command, although handles 0 to 6 were never given out.
  EXPECT_EQ(open("/nowhere"), 7);
  const Command cmd86(0x86, {1});
  EXPECT_EQ(
      status(call(iop::KRN_OP_IOCTL, {7, 0x86, word(cmd86.bytes), 32, 0, 0})),
      1);
}

TEST(Kernel, OperationsNotProvidedAreRefusedAndReported) {
  startKernel();
  // The call returns an error rather than ending the run, so a program can go on after it; the
  // diagnostic names the operation.
  const KernelResult r = call(0x05, {1, 2, 3});
  EXPECT_EQ(r.action, KernelAction::Return);
  EXPECT_EQ(status(r), ERR_INVALID);
  ASSERT_EQ(recorded.diagnostics.size(), 1u);
  EXPECT_EQ(recorded.diagnostics[0],
            "kernel: operation 0x05 is not provided by the stand-in");
}

TEST(Trace, OneLinePerCallInOrder) {
  startKernel({"alloc@2=fail"}, {1, 2, 3, 4});
  uintptr_t storage[8];
  call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, 11});
  call(iop::KRN_OP_CREATE_HEAP, {HEAP_BASE, HEAP_SIZE});
  call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8});
  // The quote and the line break in this path must come out escaped, or the call would spread over
  // two trace lines.
  call(iop::KRN_OP_OPEN, {word("/dev/\"di\"\n"), 0});
  call(iop::KRN_OP_OPEN, {word("/dev/di"), 0});
  const uintptr_t block = call(iop::KRN_OP_ALLOC, {0, 64}).value;
  call(iop::KRN_OP_ALLOC, {0, 64});
  call(iop::KRN_OP_FREE, {0, block});
  Command reset(0x8A, {1});
  uint32_t record[8];
  call(iop::KRN_OP_IOCTL_ASYNC,
       {0, 0x8A, word(reset.bytes), 32, 0, 0, 0, word(record)});
  // Queue 5 was never created, so the submission is refused and no result is reported. The block
  // is given as 16 bytes, so the trace shows 32 hex digits instead of 64.
  call(iop::KRN_OP_IOCTL_ASYNC,
       {0, 0x8A, word(reset.bytes), 16, 0, 0, 5, word(record)});
  uintptr_t message;
  // Takes the one message that the accepted reset posted, which leaves the queue empty for the
  // second receive below.
  call(iop::KRN_OP_RECEIVE_MESSAGE, {0, word(&message), 0});
  Command cmd86(0x86, {1});
  call(iop::KRN_OP_IOCTL, {0, 0x86, word(cmd86.bytes), 32, 0, 0});
  // A null command block is no kernel error: the call goes through and the drive answers 2, its
  // error result.
  call(iop::KRN_OP_IOCTL, {0, 0x86, 0, 32, 0, 0});
  // Nothing is left in the queue and no command is under way, so this wait could never end and is
  // traced as hung.
  call(iop::KRN_OP_RECEIVE_MESSAGE, {0, word(&message), 0});
  call(iop::KRN_OP_DESTROY_THREAD, {0, 0});
  // A 32-byte block is 64 hex digits. The command word and its argument take the first 16, and
  // these 48 are the six unused words.
  const std::string zeros(48, '0');
  const std::vector<std::string> expected = {
      "set-priority thread=0 priority=11 -> 0",
      "create-heap base=0x17418000 size=0x20000 -> 0",
      "create-queue count=8 -> 0",
      "open path=\"/dev/\\\"di\\\"\\n\" mode=0 -> -6",
      "open path=\"/dev/di\" mode=0 -> 0",
      "alloc heap=0 size=64 -> 0x17418008",
      "alloc heap=0 size=64 -> 0x0 [fault]",
      "free heap=0 block=0x17418008 -> 0",
      "ioctl-async 0x8a in=8a00000000000001" + zeros +
          " cmd=DI_CMD_RESET arg=0x1 out=0 queue=0 result=1 -> 0",
      "ioctl-async 0x8a in=8a00000000000001" + std::string(16, '0') +
          " cmd=DI_CMD_RESET arg=0x1 out=0 queue=5 result=none -> -2",
      "receive queue=0 flags=0 -> 0",
      "ioctl 0x86 in=8600000000000001" + zeros +
          " cmd=DI_CMD_86 arg=0x1 out=0 -> 1",
      "ioctl 0x86 in=none out=0 -> 2",
      "receive queue=0 flags=0 -> hung",
      "destroy-thread thread=0 -> ended",
  };
  EXPECT_EQ(recorded.trace, expected);
}

TEST(Trace, FaultsAreMarked) {
  // Queue and heap creation fail here, so the receive and the free name things that do not exist.
  // The receive still gives -8 and not the -2 of a bad id, because the fault decides first. The
  // free's -2 is also what a bad heap gives, so the mark alone shows that it was forced.
  startKernel({"queue=fail", "heap=fail", "receive=fail", "free=fail",
               "destroy=return", "open=3"});
  uintptr_t storage[8], message;
  call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8});
  call(iop::KRN_OP_CREATE_HEAP, {HEAP_BASE, HEAP_SIZE});
  call(iop::KRN_OP_RECEIVE_MESSAGE, {0, word(&message), 0});
  call(iop::KRN_OP_FREE, {0, 0x17418008});
  call(iop::KRN_OP_DESTROY_THREAD, {0, 0});
  call(iop::KRN_OP_OPEN, {word("/dev/di"), 0});
  const std::vector<std::string> expected = {
      "create-queue count=8 -> -7 [fault]",
      "create-heap base=0x17418000 size=0x20000 -> -3 [fault]",
      "receive queue=0 flags=0 -> -8 [fault]",
      "free heap=0 block=0x17418008 -> -2 [fault]",
      "destroy-thread thread=0 -> 0 [fault]",
      "open path=\"/dev/di\" mode=0 -> 3 [fault]",
  };
  EXPECT_EQ(recorded.trace, expected);
}

// Both ioctl lines carry their result; a fault's value is marked where it
// shows: the synchronous call's result is the drive's answer, the
// asynchronous one's answer is its report and its result the submission's.
TEST(Trace, IoctlResultsAndTheirFaults) {
  struct Case {
    std::vector<const char*> faults;
    bool async;
    int32_t queue;  // for the asynchronous call
    const char* ending;
  };
  // The same forced word 0xffffffff shows as -1 in the synchronous call's signed status and as
  // 4294967295 in the asynchronous report. A refused submission reports no result. The fault
  // submit@2 stays silent because each case submits once, and with the missing queue 3 the call
  // fails before the drive's forced error can show.
  const Case cases[] = {
      {{}, false, 0, " out=0 -> 1"},
      {{"cmd86=error"}, false, 0, " out=0 -> 2 [fault]"},
      {{"cmd86=0xffffffff"}, false, 0, " out=0 -> -1 [fault]"},
      {{}, true, 0, " out=0 queue=0 result=1 -> 0"},
      {{"cmd86@1=timeout"}, true, 0, " out=0 queue=0 result=16 [fault] -> 0"},
      {{"cmd86=4294967295"},
       true,
       0,
       " out=0 queue=0 result=4294967295 [fault] -> 0"},
      {{"submit=refuse"}, true, 0, " out=0 queue=0 result=none -> -4 [fault]"},
      {{"submit@2=refuse"}, true, 0, " out=0 queue=0 result=1 -> 0"},
      {{"cmd86=error"}, true, 3, " out=0 queue=3 result=none -> -2"},
  };
  const Command cmd86(0x86, {1});
  const std::string start =
      "in=8600000000000001" + std::string(48, '0') + " cmd=DI_CMD_86 arg=0x1";
  for (const Case& c : cases) {
    // A fresh kernel for each case restarts the call counts that faults such as cmd86@1 go by, and
    // makes the queue and the handle 0 again.
    startKernel(c.faults);
    uintptr_t storage[8];
    uint32_t record[8];
    call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8});
    call(iop::KRN_OP_OPEN, {word("/dev/di"), 0});
    if (c.async) {
      call(iop::KRN_OP_IOCTL_ASYNC,
           {0, 0x86, word(cmd86.bytes), 32, 0, 0, word(c.queue), word(record)});
    } else {
      call(iop::KRN_OP_IOCTL, {0, 0x86, word(cmd86.bytes), 32, 0, 0});
    }
    const std::string name = c.async ? "ioctl-async 0x86 " : "ioctl 0x86 ";
    EXPECT_EQ(recorded.trace.back(), name + start + c.ending)
        << (c.faults.empty() ? "no fault" : c.faults[0]);
  }
}

// A command block as the drive reads it: its name and fields after the raw
// bytes; an address word in a named region shown as the region's name, and
// in the bytes as dashes, so that it takes no part of the host's address.
TEST(Trace, CommandBlocksDecoded) {
  alignas(32) static uint8_t stack[0x2000];
  const Region region{"stack", word(stack), sizeof stack};
  // A block's address word has 32 bits, so the region is matched by the low half of its address.
  // The two values below it are the byte before the region and the first byte after it, neither of
  // which may get the name.
  const uint32_t inside = low32(stack + 0x1000);
  const uint32_t below = low32(stack) - 1;
  const uint32_t past = low32(stack) + sizeof stack;
  // Eight digits with leading zeros, as the raw bytes of a word are shown; the other helper writes
  // the same value the way a decoded field shows it.
  auto hex = [](uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return std::string(text);
  };
  auto address = [](uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", value);
    return std::string(text);
  };
  struct Case {
    Command block;
    // Bytes of the block handed to the call. With 12, the offset word is missing and so is its
    // field. With 7, the buffer word is cut after three bytes, so it is neither decoded nor turned
    // into dashes.
    uint32_t length;
    // The text between "in=" and " out=". Offsets are decoded from words to bytes: 0x10000 becomes
    // 0x40000, and 0xFFFFFFFF becomes 0x3fffffffc, which needs more than 32 bits.
    std::string shown;
  };
  const Case cases[] = {
      {Command(0x8A, {1}), 32,
       "8a00000000000001" + std::string(48, '0') + " cmd=DI_CMD_RESET arg=0x1"},
      {Command(0x70, {0x17418020}), 32,
       "7000000017418020" + std::string(48, '0') +
           " cmd=DI_CMD_READ_DISK_ID buffer=0x17418020"},
      {Command(0x70, {inside}), 32,
       "70000000--------" + std::string(48, '0') +
           " cmd=DI_CMD_READ_DISK_ID buffer=stack"},
      {Command(0xA8, {inside, 1024, 0x10000}), 32,
       "a8000000--------0000040000010000" + std::string(32, '0') +
           " cmd=DI_CMD_READ buffer=stack length=1024 offset=0x40000"},
      // The largest offset word stands for a disc offset past 32 bits.
      {Command(0xA8, {below, 1024, 0xFFFFFFFF}), 32,
       "a8000000" + hex(below) + "00000400ffffffff" + std::string(32, '0') +
           " cmd=DI_CMD_READ buffer=" + address(below) +
           " length=1024 offset=0x3fffffffc"},
      {Command(0xA8, {past, 7, 1}), 32,
       "a8000000" + hex(past) + "0000000700000001" + std::string(32, '0') +
           " cmd=DI_CMD_READ buffer=" + address(past) + " length=7 offset=0x4"},
      // Only the fields whose words the block holds.
      {Command(0xA8, {inside, 1024, 0x10000}), 12,
       "a8000000--------00000400 cmd=DI_CMD_READ buffer=stack length=1024"},
      {Command(0xA8, {inside}), 7,
       "a8000000" + hex(inside).substr(0, 6) + " cmd=DI_CMD_READ"},
      {Command(0x8B, {0x90000}), 32,
       "8b00000000090000" + std::string(48, '0') +
           " cmd=DI_CMD_OPEN_PARTITION arg=0x90000"},
      {Command(0x86, {1}), 32,
       "8600000000000001" + std::string(48, '0') + " cmd=DI_CMD_86 arg=0x1"},
      // Not a drive command: the bytes alone.
      {Command(0x12, {inside}), 32,
       "12000000" + hex(inside) + std::string(48, '0')},
      {Command(0xA8, {}), 0, ""},
  };
  for (const Case& c : cases) {
    startKernel({}, {}, nullptr, nullptr, {region});
    // Handle 9 is not open, so each call ends with -2 and no block is carried out, but its line is
    // still decoded. The request number stays 0xA8 throughout: the name shown comes from the
    // block's own first byte.
    call(iop::KRN_OP_IOCTL,
         {word(9), 0xA8, word(c.block.bytes), c.length, 0, 0});
    EXPECT_EQ(recorded.trace.back(),
              "ioctl 0xa8 in=" + c.shown + " out=0 -> -2");
  }
}

// Addresses in a region are its name, wherever they show; addresses next
// to it stay as they are.
TEST(Trace, AddressesInARegionByName) {
  alignas(32) static uint8_t stack[0x100];
  startKernel({}, {}, nullptr, nullptr,
              {{"stack", word(stack), sizeof stack}, {"other", 0x1000, 0x10}});
  // No heap exists, so these frees fail with -2 and serve just to get an address into the trace.
  // The region's first and last byte take its name, and the address after the last does not.
  call(iop::KRN_OP_FREE, {0, word(stack)});
  call(iop::KRN_OP_FREE, {0, word(stack + sizeof stack - 1)});
  call(iop::KRN_OP_FREE, {0, word(stack + sizeof stack)});
  // The second region covers 0x1000 to 0x100F, so this is its last byte and the next call names
  // the byte before it.
  call(iop::KRN_OP_FREE, {0, 0x100F});
  call(iop::KRN_OP_FREE, {0, 0x0FFF});
  // Operation 7 is not provided and gives -1; its argument still goes through the same naming of
  // regions.
  semihostingCall(7, word(stack + 3));
  char past[32];
  std::snprintf(past, sizeof past, "%#llx",
                static_cast<unsigned long long>(word(stack + sizeof stack)));
  const std::vector<std::string> expected = {
      "free heap=0 block=stack -> -2",
      "free heap=0 block=stack -> -2",
      std::string("free heap=0 block=") + past + " -> -2",
      "free heap=0 block=other -> -2",
      "free heap=0 block=0xfff -> -2",
      "semihosting 0x07 word=stack -> -1",
  };
  EXPECT_EQ(recorded.trace, expected);
}

// The same calls with their buffers elsewhere in the stack, as another run
// or another compiler puts them, give the same trace byte for byte.
TEST(Trace, TheSameWhereverTheStackBuffersLie) {
  alignas(32) static uint8_t stack[0x3000];
  std::vector<std::vector<std::string>> traces;
  // Each offset is a multiple of 32, which keeps the alignment of the buffer. The largest, 0x1be0,
  // puts the end of the 1024-byte buffer at 0x1fe0, well inside the region.
  for (const uint32_t at : {0x0u, 0x820u, 0x1be0u}) {
    uint8_t* buffer = stack + at;
    startKernel({"read@2=timeout"}, {}, nullptr, nullptr,
                {{"stack", word(stack), sizeof stack}});
    uintptr_t storage[8];
    // The record follows directly after the 1024-byte buffer, so it moves with it and lies in the
    // named region too.
    uint32_t* record = reinterpret_cast<uint32_t*>(stack + at + 0x400);
    call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8});
    call(iop::KRN_OP_OPEN, {word("/dev/di"), 0});
    for (uint32_t i = 0; i < 3; ++i) {
      const Command read(0xA8, {low32(buffer), 1024, 0x10000 + i * 0x100});
      call(iop::KRN_OP_IOCTL_ASYNC, {0, 0xA8, word(read.bytes), 32,
                                     word(buffer), 1024, 0, word(record)});
      uintptr_t message;
      // Takes each report before the next read is submitted, so the queue never holds more than
      // one message.
      call(iop::KRN_OP_RECEIVE_MESSAGE, {0, word(&message), 0});
    }
    traces.push_back(recorded.trace);
  }
  EXPECT_EQ(traces[1], traces[0]);
  EXPECT_EQ(traces[2], traces[0]);
  // Entries 0 and 1 are the queue and the open, then each read adds a submission and a receive, so
  // entry 4 is the second read. Its offset word 0x10100 is shown as 0x40400 bytes, and read=2 is
  // the number that the fault read@2 goes by.
  EXPECT_EQ(traces[0][4],
            "ioctl-async 0xa8 in=a8000000--------0000040000010100" +
                std::string(32, '0') +
                " cmd=DI_CMD_READ buffer=stack length=1024 offset=0x40400"
                " out=1024 queue=0 read=2 result=16 [fault] -> 0");
}

// Signed words as signed, counts as unsigned, paths cut at MAX_PATH, whole
// 64-bit addresses, numbers of operations not provided.
TEST(Trace, EachKindOfArgumentAsItIsShown) {
  startKernel();
  const std::string longPath(100, 'x');
  uintptr_t message;
  // The calls are refused on purpose: the line is written with the arguments as given, whatever
  // the result.
  call(iop::KRN_OP_SET_THREAD_PRIORITY, {word(-1), word(-3)});
  call(iop::KRN_OP_ALLOC, {word(-1), 0xFFFFFFFF});
  call(iop::KRN_OP_RECEIVE_MESSAGE, {word(-2), word(&message), 0xFFFFFFFF});
  call(iop::KRN_OP_OPEN, {0, 7});
  // The trace shows the first 64 of the 100 characters and closes the quote, with no sign of the
  // cut.
  call(iop::KRN_OP_OPEN, {word(longPath.c_str()), 0});
  call(iop::KRN_OP_CREATE_HEAP, {0x10, 0xABD});
  call(0x4B, {});
  std::vector<std::string> expected = {
      "set-priority thread=-1 priority=-3 -> -2",
      "alloc heap=-1 size=4294967295 -> 0x0",
      "receive queue=-2 flags=4294967295 -> -2",
      "open path=null mode=7 -> -2",
      "open path=\"" + std::string(64, 'x') + "\" mode=0 -> -2",
      "create-heap base=0x10 size=0xabd -> -2",
      "kernel-call 0x4b -> -2",
  };
  // A 32-bit address type would cut this value down to 0x9, so the line is expected just where
  // addresses have 64 bits.
  if (sizeof(uintptr_t) == 8) {
    call(iop::KRN_OP_FREE, {0, static_cast<uintptr_t>(0x100000009ull)});
    expected.emplace_back("free heap=0 block=0x100000009 -> -2");
  }
  EXPECT_EQ(recorded.trace, expected);
}

TEST(Trace, SilentWhenOff) {
  // The kernel is started by hand here with a zeroed configuration that asks for no trace. The
  // record must therefore be cleared here too, or lines of an earlier test would remain in it.
  recorded = Recorded{};
  KernelConfig config{};
  config.platform = &TEST_PLATFORM;
  config.builtinDisc = true;
  kernelStart(&config);
  call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, 11});
  // Console output does not depend on the trace: the text arrives although no line is recorded for
  // the call.
  semihostingCall(SEMIHOSTING_SYS_WRITE0, word("hello"));
  EXPECT_TRUE(recorded.trace.empty());
  EXPECT_EQ(recorded.console, "hello");
}

}  // namespace
}  // namespace standin::testing
