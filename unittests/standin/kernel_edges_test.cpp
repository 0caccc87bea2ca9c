// The stand-in kernel at its edges: ids one past the last slot, the
// warning about faults that never fired when it fills its line, and the
// watchdog's first look.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin/core/kernel/console.h"
#include "standin/core/session/watchdog.h"
#include "unittests/standin/core_harness.h"

namespace standin::testing {
namespace {

// Ids past the last queue and the last heap name nothing, even where the
// kernel's next slot of another kind is in use.
TEST(KernelEdges, IdsOutOfRangeNameNothing) {
  startKernel();
  ASSERT_EQ(status(call(iop::KRN_OP_CREATE_HEAP, {HEAP_BASE, HEAP_SIZE})), 0);
  for (uint32_t i = 0; i < MAX_HANDLES; ++i) {
    ASSERT_EQ(status(call(iop::KRN_OP_OPEN, {word("/dev/di"), 0})),
              static_cast<int32_t>(i));
  }
  const Command reset(0x8A, {1});
  for (const int32_t id :
       {static_cast<int32_t>(MAX_QUEUES), static_cast<int32_t>(MAX_QUEUES + 1),
        -1, INT32_MAX, INT32_MIN}) {
    uintptr_t message = 0;
    const KernelResult received =
        call(iop::KRN_OP_RECEIVE_MESSAGE, {word(id), word(&message), 0});
    EXPECT_EQ(received.action, KernelAction::Return) << id;
    EXPECT_EQ(status(received), ERR_INVALID) << id;
    uint32_t record[8] = {};
    EXPECT_EQ(
        status(call(iop::KRN_OP_IOCTL_ASYNC, {0, 0x8A, word(reset.bytes), 32, 0,
                                              0, word(id), word(record)})),
        ERR_INVALID)
        << id;
  }
  for (const int32_t id : {static_cast<int32_t>(MAX_HEAPS), -1, INT32_MAX}) {
    EXPECT_EQ(call(iop::KRN_OP_ALLOC, {word(id), 16}).value, 0u) << id;
    EXPECT_EQ(status(call(iop::KRN_OP_FREE, {word(id), HEAP_BASE + 8})),
              ERR_INVALID)
        << id;
  }
}

// Faults alloc@K=fail, K written with leading zeros so that each text is
// `length` characters long; none of them fires.
std::vector<std::string> unfiredFaults(size_t length, uint32_t count) {
  std::vector<std::string> specs;
  for (uint32_t k = 1; k <= count; ++k) {
    const std::string number = std::to_string(k);
    const size_t fixed = std::string("alloc@=fail").size();
    specs.push_back("alloc@" +
                    std::string(length - fixed - number.size(), '0') + number +
                    "=fail");
  }
  return specs;
}

// The warning names the faults in order, whole, as many as the line has
// room for (it is no longer than the kernel's line, 511 characters), and
// counts the rest; the end of the line is never cut off.
TEST(KernelEdges, TheUnfiredWarningFillsItsLineAndEndsWhole) {
  constexpr size_t LINE = 511;
  // Every length up to 130, so that some line is full to its last byte.
  std::vector<size_t> lengths;
  for (size_t length = 14; length <= 130; ++length) lengths.push_back(length);
  lengths.insert(lengths.end(), {240, 480});
  for (const size_t length : lengths) {
    for (const uint32_t count : {1u, 2u, 3u, 9u, 10u, 11u, 12u, 40u, 200u}) {
      const std::vector<std::string> specs = unfiredFaults(length, count);
      std::vector<const char*> texts;
      for (const std::string& s : specs) texts.push_back(s.c_str());
      startKernel(texts);
      EXPECT_EQ(finishRun(RunEnd::ThreadEnded, 0, nullptr), 0);
      ASSERT_EQ(recorded.diagnostics.size(), 1u);
      const std::string& line = recorded.diagnostics[0];
      SCOPED_TRACE(std::to_string(count) + " faults of " +
                   std::to_string(length) + ": " + line);
      EXPECT_LE(line.size(), LINE);
      // The faults named, then what the line must end with.
      std::string named = count == 1 ? "warning: fault " : "warning: faults ";
      uint32_t shown = 0;
      auto ending = [&](uint32_t after) {
        return (after > 0 ? " and " + std::to_string(after) + " more" : "") +
               std::string(" never fired");
      };
      while (shown < count) {
        const std::string next = (shown > 0 ? ", '" : "'") + specs[shown] + "'";
        if ((named + next + ending(count - shown - 1)).size() > LINE) break;
        named += next;
        ++shown;
      }
      if (shown == 0) {
        EXPECT_EQ(line, "warning: " + std::to_string(count) +
                            (count == 1 ? " fault" : " faults") +
                            ", too long to name here, never fired");
      } else {
        EXPECT_EQ(line, named + ending(count - shown));
      }
    }
  }
}

// A fresh watchdog counts from nothing, whatever its record held: the
// program's first stretch without a call counts in full.
TEST(KernelEdges, AFreshWatchdogCountsFromTheStart) {
  const struct {
    uint64_t firstProgress;
    std::vector<uint64_t> ran;  // looks with that progress
    size_t expiresAt;           // the look that expires
  } cases[] = {
      {0, {1000}, 0},
      {0, {999, 1}, 1},
      {0, {400, 400, 200}, 2},
  };
  for (const auto& c : cases) {
    for (const int garbage : {0x00, 0xFF, 0x5A}) {
      Watchdog dog;
      std::memset(&dog, garbage, sizeof dog);
      watchdogStart(&dog, 1000);
      for (size_t i = 0; i < c.ran.size(); ++i) {
        EXPECT_EQ(watchdogLook(&dog, c.firstProgress, c.ran[i]),
                  i == c.expiresAt)
            << "look " << i << " over a record of 0x" << std::hex << garbage;
      }
    }
  }
}

}  // namespace
}  // namespace standin::testing
