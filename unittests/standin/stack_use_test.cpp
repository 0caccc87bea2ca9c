// The stack figure of a run (standin/core/record/stack_use.h) on a stack of the
// tests' own: the deepest byte a "run" changed, counted from the end.
#include "standin/core/record/stack_use.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace standin {
namespace {

std::string line() {
  char buffer[120];
  Text text = textOver(buffer, sizeof buffer);
  stackUseLine(&text);
  return buffer;
}

TEST(StackUse, UnfilledTheDeepestNonZeroByteCounts) {
  std::array<uint8_t, 64> stack{};
  stackUseStart(stack.data(), stack.size(), false);
  EXPECT_EQ(stackHighWater(), 0u);
  stack[63] = 1;
  EXPECT_EQ(stackHighWater(), 1u);
  stack[40] = 0xA5;  // the pattern is nothing special here
  stack[50] = 0;
  EXPECT_EQ(stackHighWater(), 24u);
  EXPECT_FALSE(stackHighWaterExact());
  EXPECT_EQ(line(),
            "stack used=24 of 64 (deepest non-zero byte, a lower bound)");
}

TEST(StackUse, FilledTheDeepestByteThatLostThePatternCounts) {
  std::array<uint8_t, 64> stack{};
  stackUseStart(stack.data(), stack.size(), true);
  for (uint8_t byte : stack) ASSERT_EQ(byte, STACK_FILL_BYTE);
  EXPECT_EQ(stackHighWater(), 0u);
  stack[10] = 0;  // a zero written is a byte used
  EXPECT_EQ(stackHighWater(), 54u);
  stack[0] = 1;
  EXPECT_EQ(stackHighWater(), 64u);
  EXPECT_TRUE(stackHighWaterExact());
  EXPECT_EQ(line(),
            "stack used=64 of 64 (deepest byte changed from the --stack-fill "
            "pattern)");
}

TEST(StackUse, NoStackNamedMeasuresNothing) {
  stackUseStart(nullptr, 4096, true);
  EXPECT_EQ(stackSize(), 0u);
  EXPECT_EQ(stackHighWater(), 0u);
  EXPECT_FALSE(stackHighWaterExact());
}

}  // namespace
}  // namespace standin
