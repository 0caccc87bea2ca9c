// Threads, the device open, operations the stand-in does not provide, and
// the trace lines of every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_harness.h"

namespace standin::testing {
namespace {

TEST(Thread, DestroyEndsTheCallerOnly) {
  startKernel();
  EXPECT_EQ(call(iop::KRN_OP_DESTROY_THREAD, {0, 0}).action,
            KernelAction::ThreadEnded);
  const KernelResult other = call(iop::KRN_OP_DESTROY_THREAD, {3, 0});
  EXPECT_EQ(other.action, KernelAction::Return);
  EXPECT_EQ(status(other), ERR_INVALID);
}

TEST(Thread, DestroyMayBeMadeToReturn) {
  startKernel({"destroy=return"});
  const KernelResult r = call(iop::KRN_OP_DESTROY_THREAD, {0, 0});
  EXPECT_EQ(r.action, KernelAction::Return);
  EXPECT_EQ(status(r), 0);
}

TEST(Thread, PriorityOfTheCaller) {
  startKernel();
  EXPECT_EQ(status(call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, 11})), 0);
  EXPECT_EQ(status(call(iop::KRN_OP_SET_THREAD_PRIORITY, {1, 11})),
            ERR_INVALID);
  EXPECT_EQ(status(call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, 0})), ERR_INVALID);
  EXPECT_EQ(status(call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, word(-1)})),
            ERR_INVALID);
}

int32_t open(const char* path) {
  return status(call(iop::KRN_OP_OPEN, {word(path), 0}));
}

TEST(Open, HandlesFromZeroUpToTheConnectionLimit) {
  startKernel();
  for (int32_t h = 0; h < 4; ++h) EXPECT_EQ(open("/dev/di"), h);
  EXPECT_EQ(open("/dev/di"), ERR_MAX_CONNECTIONS);
  EXPECT_EQ(open("/dev/dvd"), ERR_NO_SUCH_PATH);
  EXPECT_EQ(open("/dev/di/"), ERR_NO_SUCH_PATH);
  EXPECT_EQ(open(nullptr), ERR_INVALID);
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
  for (uint32_t h = 0; h < MAX_HANDLES; ++h) {
    EXPECT_EQ(
        status(call(iop::KRN_OP_IOCTL, {h, 0x86, word(cmd86.bytes), 32, 0, 0})),
        1)
        << "handle " << h << " still reaches the drive";
  }

  startKernel({"open=9"});
  for (uint32_t h = 0; h < MAX_HANDLES; ++h) ASSERT_EQ(open("/dev/di"), 9);
  EXPECT_EQ(open("/dev/di"), -5);
  EXPECT_EQ(recorded.trace.back(),
            "open path=\"/dev/di\" mode=0 -> -5 [fault]");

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
  EXPECT_EQ(open("/nowhere"), 7);
  const Command cmd86(0x86, {1});
  EXPECT_EQ(
      status(call(iop::KRN_OP_IOCTL, {7, 0x86, word(cmd86.bytes), 32, 0, 0})),
      1);
}

TEST(Kernel, OperationsNotProvidedAreRefusedAndReported) {
  startKernel();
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
  call(iop::KRN_OP_OPEN, {word("/dev/\"di\"\n"), 0});
  call(iop::KRN_OP_OPEN, {word("/dev/di"), 0});
  const uintptr_t block = call(iop::KRN_OP_ALLOC, {0, 64}).value;
  call(iop::KRN_OP_ALLOC, {0, 64});
  call(iop::KRN_OP_FREE, {0, block});
  Command reset(0x8A, {1});
  uint32_t record[8];
  call(iop::KRN_OP_IOCTL_ASYNC,
       {0, 0x8A, word(reset.bytes), 32, 0, 0, 0, word(record)});
  call(iop::KRN_OP_IOCTL_ASYNC,
       {0, 0x8A, word(reset.bytes), 16, 0, 0, 5, word(record)});
  uintptr_t message;
  call(iop::KRN_OP_RECEIVE_MESSAGE, {0, word(&message), 0});
  Command cmd86(0x86, {1});
  call(iop::KRN_OP_IOCTL, {0, 0x86, word(cmd86.bytes), 32, 0, 0});
  call(iop::KRN_OP_IOCTL, {0, 0x86, 0, 32, 0, 0});
  call(iop::KRN_OP_RECEIVE_MESSAGE, {0, word(&message), 0});
  call(iop::KRN_OP_DESTROY_THREAD, {0, 0});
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
      "ioctl-async 0x8a in=8a00000000000001" + zeros + " out=0 result=1",
      "ioctl-async 0x8a in=8a00000000000001" + std::string(16, '0') +
          " out=0 result=none",
      "receive queue=0 flags=0 -> 0",
      "ioctl 0x86 in=8600000000000001" + zeros + " out=0",
      "ioctl 0x86 in=none out=0",
      "receive queue=0 flags=0 -> hung",
      "destroy-thread thread=0 -> ended",
  };
  EXPECT_EQ(recorded.trace, expected);
}

TEST(Trace, FaultsAreMarked) {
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

// Signed words as signed, counts as unsigned, paths cut at MAX_PATH, whole
// 64-bit addresses, numbers of operations not provided.
TEST(Trace, EachKindOfArgumentAsItIsShown) {
  startKernel();
  const std::string longPath(100, 'x');
  uintptr_t message;
  call(iop::KRN_OP_SET_THREAD_PRIORITY, {word(-1), word(-3)});
  call(iop::KRN_OP_ALLOC, {word(-1), 0xFFFFFFFF});
  call(iop::KRN_OP_RECEIVE_MESSAGE, {word(-2), word(&message), 0xFFFFFFFF});
  call(iop::KRN_OP_OPEN, {0, 7});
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
  if (sizeof(uintptr_t) == 8) {
    call(iop::KRN_OP_FREE, {0, static_cast<uintptr_t>(0x100000009ull)});
    expected.emplace_back("free heap=0 block=0x100000009 -> -2");
  }
  EXPECT_EQ(recorded.trace, expected);
}

TEST(Trace, SilentWhenOff) {
  recorded = Recorded{};
  KernelConfig config{};
  config.platform = &TEST_PLATFORM;
  config.builtinDisc = true;
  kernelStart(&config);
  call(iop::KRN_OP_SET_THREAD_PRIORITY, {0, 11});
  semihostingCall(SEMIHOSTING_SYS_WRITE0, word("hello"));
  EXPECT_TRUE(recorded.trace.empty());
  EXPECT_EQ(recorded.console, "hello");
}

}  // namespace
}  // namespace standin::testing
