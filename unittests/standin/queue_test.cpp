// Message queues and the asynchronous exchange: every accepted submission
// is answered by exactly one message, in order; a full queue refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_harness.h"

namespace standin::testing {
namespace {

// Both ids start at -1, so one that was not set cannot pass for queue 0 or handle 0, the first ids
// the kernel hands out.
struct Channel {
  uintptr_t storage[8] = {};
  int32_t queue = -1;
  int32_t handle = -1;
};

// `count` may be at most 8, the words in `storage`. A failed call leaves its error status in the
// id, so a test that depends on the ids has to check them itself.
Channel openChannel(uint32_t count = 8) {
  Channel c;
  c.queue =
      status(call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(c.storage), count}));
  c.handle = status(call(iop::KRN_OP_OPEN, {word("/dev/di"), 0}));
  return c;
}

// Submits a reset, which needs no output, with `record`.
int32_t submitReset(const Channel& c, uint32_t* record) {
  // Static, so the command bytes stay valid after this returns, while the answer may still be
  // waiting in the queue.
  static Command reset(0x8A, {1});
  return status(
      call(iop::KRN_OP_IOCTL_ASYNC, {word(c.handle), 0x8A, word(reset.bytes),
                                     32, 0, 0, word(c.queue), word(record)}));
}

// What arrives in `message` is the address of the record given to submitReset, not its contents;
// comparing addresses therefore shows which submission was answered. The last word has to be 0,
// since the kernel refuses 1 there.
KernelResult receive(const Channel& c, uintptr_t* message) {
  return call(iop::KRN_OP_RECEIVE_MESSAGE, {word(c.queue), word(message), 0});
}

TEST(Queue, HoldsEightAnswersInOrderAndRefusesANinth) {
  startKernel();
  const Channel c = openChannel();
  ASSERT_EQ(c.queue, 0);
  ASSERT_EQ(c.handle, 0);
  // One record more than the queue holds. They start zeroed so that a 0 left in the ninth shows
  // that nothing was written to it.
  uint32_t records[9][8] = {};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(submitReset(c, records[i]), 0) << i;
  // Nothing has been received yet, so the eight earlier submissions still take up the eight
  // places.
  EXPECT_EQ(submitReset(c, records[8]), ERR_QUEUE_FULL);
  for (int i = 0; i < 8; ++i) {
    uintptr_t message = 0;
    const KernelResult r = receive(c, &message);
    EXPECT_EQ(r.action, KernelAction::Return);
    EXPECT_EQ(status(r), 0);
    EXPECT_EQ(message, word(records[i]));
    EXPECT_EQ(records[i][1], 1u) << "the drive result in the second word";
  }
  EXPECT_EQ(records[8][1], 0u) << "a refused submission is never answered";
}

// The kernel fills all 32 bytes of the record: the drive result in the
// second word, zero in the others.
TEST(Queue, AnAnswerFillsTheWholeRecord) {
  // The fault changes the second reset only: the first pass of the loop expects 1, the second
  // 0x1F.
  startKernel({"reset@2=0X1F"});
  const Channel c = openChannel();
  for (const uint32_t result : {1u, 0x1Fu}) {
    // Filled with a value other than zero, so that a word the kernel leaves alone differs from one
    // it sets to zero.
    std::vector<uint32_t> record(8, 0xEEEEEEEE);
    ASSERT_EQ(submitReset(c, record.data()), 0);
    uintptr_t message = 0;
    ASSERT_EQ(status(receive(c, &message)), 0);
    std::vector<uint32_t> expected(8, 0);
    expected[iop::COMPLETION_RESULT_WORD] = result;
    EXPECT_EQ(record, expected) << result;
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define STANDIN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This check is nested because a preprocessor without __has_feature could not parse the call in
// the #elif itself.
#define STANDIN_TEST_ASAN 1
#endif
#endif

#ifdef STANDIN_TEST_ASAN
// So that a record shorter than the kernel's 32 bytes shows as a fault in
// the sanitizer builds (the only builds that have this test).
TEST(QueueDeathTest, ARecordShorterThan32BytesIsCaughtByAsan) {
  // The threadsafe style starts the test binary afresh for the child instead of carrying on from a
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The short record has 4 words of 4 bytes, so a 32-byte write runs 16 bytes past its end on the
  // stack.
  EXPECT_DEATH(
      {
        startKernel();
        const Channel c = openChannel();
        uint32_t shortRecord[4] = {};
        submitReset(c, shortRecord);
      },
      "stack-buffer-overflow");
}
#endif

TEST(Queue, WaitingOnAnEmptyQueueCanNeverEnd) {
  startKernel();
  const Channel c = openChannel();
  uintptr_t message = 0;
  // Nothing was submitted, so no message can arrive; the receive reports this as its action
  // instead of blocking the test.
  const KernelResult r = receive(c, &message);
  EXPECT_EQ(r.action, KernelAction::Hung);
  EXPECT_EQ(finishRun(RunEnd::Hung, 0, nullptr), STATUS_HUNG);
  EXPECT_EQ(recorded.diagnostics,
            std::vector<std::string>{
                "the program hung: it waits on message queue 0, which is "
                "empty, with no command outstanding; the runner stopped it"});
}

TEST(Queue, FailedReceiveLosesTheWaitingAnswer) {
  startKernel({"receive@1=fail"});
  const Channel c = openChannel();
  uint32_t first[8] = {}, second[8] = {};
  submitReset(c, first);
  submitReset(c, second);
  uintptr_t message = 0;
  EXPECT_EQ(status(receive(c, &message)), ERR_INTERRUPTED);
  EXPECT_EQ(message, 0u);
  // The failed receive used up the first message without delivering it, so this one gets the
  // second, and a third finds the queue empty.
  EXPECT_EQ(status(receive(c, &message)), 0);
  EXPECT_EQ(message, word(second));
  EXPECT_EQ(receive(c, &message).action, KernelAction::Hung);
}

TEST(Queue, RefusedSubmissionPostsNothing) {
  startKernel({"submit@1=refuse"});
  const Channel c = openChannel();
  uint32_t record[8] = {};
  EXPECT_EQ(submitReset(c, record), ERR_QUEUE_FULL);
  EXPECT_EQ(record[1], 0u);
  uintptr_t message = 0;
  // Hung, not Return, shows that the refused submission left no message behind.
  EXPECT_EQ(receive(c, &message).action, KernelAction::Hung);
  EXPECT_EQ(submitReset(c, record), 0) << "only the first is refused";
}

TEST(Queue, CreationChecksItsArgumentsAndNumbersFromZero) {
  startKernel();
  uintptr_t storage[8];
  auto create = [&](const void* where, uint32_t count) {
    return status(call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(where), count}));
  };
  EXPECT_EQ(create(storage, 0), ERR_INVALID);
  EXPECT_EQ(create(storage, 9), ERR_INVALID);
  EXPECT_EQ(create(nullptr, 8), ERR_INVALID);
  EXPECT_EQ(create(reinterpret_cast<char*>(storage) + 1, 4), ERR_INVALID);
  // The refused creations above used up no id, so the first success is still 0. Four queues exist
  // after the loop, and a fifth is one too many.
  for (int32_t id = 0; id < 4; ++id) EXPECT_EQ(create(storage, 2), id);
  EXPECT_EQ(create(storage, 2), ERR_NO_RESOURCES);

  startKernel({"queue=fail"});
  EXPECT_LT(create(storage, 8), 0);
}

TEST(Queue, SmallQueueHoldsItsCount) {
  startKernel();
  const Channel c = openChannel(2);
  uint32_t records[3][8] = {};
  EXPECT_EQ(submitReset(c, records[0]), 0);
  EXPECT_EQ(submitReset(c, records[1]), 0);
  EXPECT_EQ(submitReset(c, records[2]), ERR_QUEUE_FULL);
  uintptr_t message;
  receive(c, &message);
  // Receiving record 0 freed one of the two places, and record 2 takes it; the order left is 1,
  // then 2.
  EXPECT_EQ(submitReset(c, records[2]), 0) << "room again, around the ring";
  receive(c, &message);
  EXPECT_EQ(message, word(records[1]));
  receive(c, &message);
  EXPECT_EQ(message, word(records[2]));
}

TEST(Queue, ReceiveAndSubmitCheckTheirIds) {
  startKernel();
  const Channel c = openChannel();
  uintptr_t message;
  // Each call here and below has one wrong argument, so the refusal can be traced to it. Queue 0
  // is the only one created, which makes 1 unknown.
  EXPECT_EQ(
      status(call(iop::KRN_OP_RECEIVE_MESSAGE, {word(1), word(&message), 0})),
      ERR_INVALID);
  EXPECT_EQ(status(call(iop::KRN_OP_RECEIVE_MESSAGE, {word(c.queue), 0, 0})),
            ERR_INVALID);
  EXPECT_EQ(status(call(iop::KRN_OP_RECEIVE_MESSAGE,
                        {word(c.queue), word(&message), 1})),
            ERR_INVALID);
  Command reset(0x8A, {1});
  uint32_t record[8];
  auto submit = [&](int32_t handle, int32_t queue, void* rec) {
    return status(
        call(iop::KRN_OP_IOCTL_ASYNC, {word(handle), 0x8A, word(reset.bytes),
                                       32, 0, 0, word(queue), word(rec)}));
  };
  EXPECT_EQ(submit(1, c.queue, record), ERR_INVALID) << "handle not open";
  EXPECT_EQ(submit(c.handle, 3, record), ERR_INVALID) << "no such queue";
  EXPECT_EQ(submit(c.handle, c.queue, nullptr), ERR_INVALID);
}

}  // namespace
}  // namespace standin::testing
