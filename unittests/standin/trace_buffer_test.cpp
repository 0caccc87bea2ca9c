// The trace's buffer: lines gathered while the program runs reach the
// trace's descriptor in few writes, in order with everything else written
// there, byte for byte as line-by-line writing gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "standin/core/session/runner.h"
#include "standin/core/session/runner_lines.h"
#include "standin/core/session/runner_state.h"

namespace standin::runner {
namespace {

// Every write the runner makes, by descriptor, in order.
struct Write {
  int32_t fd;
  std::string bytes;
};
std::vector<Write> writes;

int32_t recordWrite(int32_t fd, const void* src, uint32_t length) {
  writes.push_back({fd, std::string(static_cast<const char*>(src), length)});
  return static_cast<int32_t>(length);
}

const char* noWords(int32_t) { return nullptr; }

std::string writtenTo(int32_t fd) {
  std::string all;
  for (const Write& w : writes) {
    if (w.fd == fd) all += w.bytes;
  }
  return all;
}

class TraceBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_.write = recordWrite;
    platform_.errorText = noWords;
    before_ = state.platform;
    state.platform = &platform_;
    writes.clear();
    traceToStandardError();
  }
  void TearDown() override {
    traceGather(false);
    state.platform = before_;
  }

 private:
  RunnerPlatform platform_{};
  const RunnerPlatform* before_ = nullptr;
};

TEST_F(TraceBuffer, GatheredLinesGoOutInOrderWithTheStreamsOtherWrites) {
  traceGather(true);
  traceLine("open path=\"/dev/di\" mode=0 -> 0");
  traceLine("write0 \"MD5 Sum: \"");
  EXPECT_TRUE(writes.empty()) << "a gathered line went out at once";
  // A runner's line to the same stream comes after the lines before it.
  runnerSay("a line of the runner's");
  traceLine("exit status=1");
  writeAll(STANDARD_OUTPUT, "console", 7);  // another stream: no flush
  traceGather(false);
  EXPECT_EQ(writtenTo(STANDARD_ERROR),
            "open path=\"/dev/di\" mode=0 -> 0\nwrite0 \"MD5 Sum: \"\n"
            "dvdtest: a line of the runner's\nexit status=1\n");
  EXPECT_EQ(writtenTo(STANDARD_OUTPUT), "console");
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[2].fd, STANDARD_OUTPUT) << "the console waited for a flush";
}

// Lines of every length up to the buffer's size, then past it, and a
// flush by a signal: the same bytes as one write a line, and lines that fit
// go out in writes of at most 64 KiB.
TEST_F(TraceBuffer, AnyLinesGiveTheBytesOfLineByLineWriting) {
  std::string expected;
  traceGather(true);
  const auto put = [&expected](size_t length, char c) {
    const std::string line(length, c);
    traceLine(line.c_str());
    expected += line + "\n";
  };
  for (const size_t length : {0u, 1u, 150u, 65534u, 65535u, 150u}) {
    for (const char c : {'a', 'b', 'c'}) put(length, c);
  }
  traceGather(true);  // flushes
  size_t largest = 0;
  for (const Write& w : writes) largest = std::max(largest, w.bytes.size());
  EXPECT_LE(largest, 65536u);
  EXPECT_LE(writes.size(), 8u) << "lines went out one by one";
  for (const size_t length : {65536u, 70000u, 3u}) put(length, 'd');
  traceLine("the last line before the signal");
  expected += "the last line before the signal\n";
  traceFlushAtSignal();
  EXPECT_EQ(writtenTo(STANDARD_ERROR), expected);
}

TEST_F(TraceBuffer, OutsideARunEachLineGoesOutAtOnce) {
  traceLine("ioctl 0x8a");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, "ioctl 0x8a\n");
}

}  // namespace
}  // namespace standin::runner
