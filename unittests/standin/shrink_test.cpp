// The pure parts of --shrink: the order of delta debugging's candidates,
// the copies' log of fired faults as the shrinking runner reads it, and the
// log as the kernel's model drive writes it.
#include "standin/core/session/shrink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/core/faults/faults.h"
#include "standin/core/session/copies.h"

namespace standin {
namespace {

// Every candidate of one batch, as "+[from,to)" (kept alone) or
// "-[from,to)" (left out).
std::vector<std::string> batchOf(uint32_t count, uint32_t parts) {
  std::vector<std::string> out;
  uint32_t from = 0;
  uint32_t to = 0;
  bool without = false;
  for (uint32_t k = 0; ddminCandidate(count, parts, k, &from, &to, &without);
       ++k) {
    out.push_back((without ? "-[" : "+[") + std::to_string(from) + "," +
                  std::to_string(to) + ")");
  }
  return out;
}

TEST(Shrink, DeltaDebuggingTriesThePartsThenTheirComplements) {
  // Two parts: each alone (its complement is the other part).
  EXPECT_EQ(batchOf(5, 2), (std::vector<std::string>{"+[0,2)", "+[2,5)"}));
  // More: the parts alone in order, then each left out in order.
  EXPECT_EQ(batchOf(5, 3),
            (std::vector<std::string>{"+[0,1)", "+[1,3)", "+[3,5)", "-[0,1)",
                                      "-[1,3)", "-[3,5)"}));
  // A part per fault at the finest.
  EXPECT_EQ(batchOf(3, 3),
            (std::vector<std::string>{"+[0,1)", "+[1,2)", "+[2,3)", "-[0,1)",
                                      "-[1,2)", "-[2,3)"}));
  // No batch for fewer than two parts, or more parts than faults.
  EXPECT_TRUE(batchOf(4, 1).empty());
  EXPECT_TRUE(batchOf(2, 3).empty());
}

TEST(Shrink, FiredLinesAreReadStrictly) {
  FiredAnswer answer{};
  bool lost = true;
  ASSERT_TRUE(readFiredLine("f 3 1207", &answer, &lost));
  EXPECT_FALSE(lost);
  EXPECT_EQ(answer.fault, 3u);
  EXPECT_EQ(answer.call, 1207u);
  ASSERT_TRUE(readFiredLine("l 0", &answer, &lost));
  EXPECT_TRUE(lost);
  EXPECT_EQ(answer.fault, 0u);
  for (const char* bad :
       {"", "f", "f 3", "f 3 0", "f 3 12x", "f x 1", "c 1 2 3", "f  3 4",
        "l 3 4", "f 1088 1", "f 3 4294967296"}) {
    EXPECT_FALSE(readFiredLine(bad, &answer, &lost)) << bad;
  }
}

TEST(Shrink, TheLogNamesTheFaultThatAnsweredEachCall) {
  FaultPlan plan{};
  char error[200];
  for (const char* spec : {"alloc/2=fail", "read@3-4=error"}) {
    Fault fault{};
    ASSERT_TRUE(parseFault(spec, &fault, error, sizeof error)) << error;
    ASSERT_TRUE(addFault(&plan, fault, error, sizeof error)) << error;
  }
  static FaultState state;
  faultStateStart(&state, &plan);
  for (int i = 0; i < 5; ++i) {
    nextFault(&state, FaultKind::Alloc);
    nextFault(&state, FaultKind::Read);
  }
  const FiredLog* log = firedLog();
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (uint32_t i = 0; i < log->count; ++i) {
    seen.emplace_back(log->answers[i].fault, log->answers[i].call);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
                      {0, 2}, {1, 3}, {0, 4}, {1, 4}}));
  // Full: one more answer is not logged, its fault marked as lost.
  for (uint32_t i = log->count; i < MAX_FIRED_LOG; ++i) firedLogAdd(0, 9);
  firedLogAdd(1, 10);
  EXPECT_EQ(log->count, MAX_FIRED_LOG);
  EXPECT_TRUE(log->lost[1]);
  EXPECT_FALSE(log->lost[0]);
  faultStateStart(&state, &plan);
  EXPECT_EQ(firedLog()->count, 0u);
  EXPECT_FALSE(firedLog()->lost[1]);
}

}  // namespace
}  // namespace standin
