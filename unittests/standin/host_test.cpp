// The host layer: program code runs on the program's own stack and thread,
// and every way a run can end is caught and turned into a status.
#include "standin/host/host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "libc/crt0.h"
#include "libc/stdio.h"
#include "libc/stdlib.h"

namespace standin::host {
namespace {

struct Captured {
  std::string console;
  std::vector<std::string> diagnostics;
  std::vector<std::string> trace;
};

RunConfig capturing(Captured* out) {
  RunConfig config;
  config.trace = true;
  config.console = [out](std::string_view text) { out->console += text; };
  config.diagnostic = [out](std::string_view line) {
    out->diagnostics.emplace_back(line);
  };
  config.traceLine = [out](std::string_view line) {
    out->trace.emplace_back(line);
  };
  return config;
}

bool reachedTheEnd;

TEST(RunOnProgramThread, RunsOnTheProgramsStack) {
  static uintptr_t local;
  Captured captured;
  const RunResult r = runOnProgramThread(
      capturing(&captured),
      [](void*) {
        // The frame itself: a sanitizer may keep locals elsewhere.
        local = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
      },
      nullptr);
  const uintptr_t stack = reinterpret_cast<uintptr_t>(iop::_initStack);
  EXPECT_GT(local, stack);
  EXPECT_LT(local, stack + iop::_initStackSize);
  EXPECT_EQ(r.end, RunEnd::ThreadEnded);
  EXPECT_EQ(r.status, 0);
}

TEST(RunOnProgramThread, DestroyThreadEndsTheThreadThere) {
  Captured captured;
  reachedTheEnd = false;
  const RunResult r = runOnProgramThread(
      capturing(&captured),
      [](void*) {
        iop::printf("before\n");
        iop::KRN_DestroyThread(0, nullptr);
        reachedTheEnd = true;
      },
      nullptr);
  EXPECT_FALSE(reachedTheEnd);
  EXPECT_EQ(r.end, RunEnd::ThreadEnded);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(captured.console, "before\n");
  EXPECT_TRUE(captured.diagnostics.empty());
}

TEST(RunOnProgramThread, ExitIsStoppedWithItsStatus) {
  Captured captured;
  reachedTheEnd = false;
  const RunResult r = runOnProgramThread(
      capturing(&captured), [](void*) { iop::exit(5); }, nullptr);
  EXPECT_EQ(r.end, RunEnd::StoppedInExit);
  EXPECT_EQ(r.exitStatus, 5);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(captured.console, "exit(5) called\n");
  EXPECT_EQ(captured.trace.back(), "exit status=5");
  EXPECT_EQ(captured.diagnostics,
            std::vector<std::string>{"the program stopped in exit(5); the "
                                     "runner ended its endless loop"});
}

TEST(RunOnProgramThread, WaitThatCanNeverEndIsAHang) {
  Captured captured;
  const RunResult r = runOnProgramThread(
      capturing(&captured),
      [](void*) {
        static iop::KRN_Message storage[8];
        const int32_t queue = iop::KRN_CreateMessageQueue(storage, 8);
        iop::KRN_Message message;
        iop::KRN_ReceiveMessage(queue, &message, 0);
        reachedTheEnd = true;
      },
      nullptr);
  EXPECT_EQ(r.end, RunEnd::Hung);
  EXPECT_EQ(r.status, 4);
  ASSERT_EQ(captured.diagnostics.size(), 1u);
  EXPECT_NE(captured.diagnostics[0].find("message queue 0, which is empty"),
            std::string::npos);
}

TEST(RunOnProgramThread, RunsOneAfterAnotherOnTheSameStack) {
  for (int i = 0; i < 3; ++i) {
    Captured captured;
    const RunResult r = runOnProgramThread(
        capturing(&captured), [](void*) { iop::exit(1); }, nullptr);
    EXPECT_EQ(r.status, 3);
  }
}

TEST(RunOnProgramThreadDeathTest, ProgramThatStopsCallingIsEndedWithStatus4) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunConfig config;
        config.watchdog = std::chrono::milliseconds(200);
        runOnProgramThread(
            config,
            [](void*) {
              for (;;) __asm__ volatile("" ::: "memory");
            },
            nullptr);
      },
      ::testing::ExitedWithCode(4),
      "dvdtest: the program hung: no kernel call or console output for 200 "
      "ms; the runner stopped it");
}

TEST(DiscFile, RefusesWhatCannotServeAsADisc) {
  std::string error;
  EXPECT_EQ(DiscFile::open("/nonexistent/disc.img", &error), nullptr);
  EXPECT_EQ(error,
            "cannot open disc image '/nonexistent/disc.img': No such file or "
            "directory");
  EXPECT_EQ(DiscFile::open("/", &error), nullptr);
  EXPECT_EQ(error, "cannot use disc image '/': it is a directory");
  EXPECT_EQ(DiscFile::open("/dev/null", &error), nullptr);
  EXPECT_EQ(error,
            "cannot use disc image '/dev/null': it is neither a regular file "
            "nor a block device");
  // A control byte in the path is shown escaped: the error stays one line.
  EXPECT_EQ(DiscFile::open("/nonexistent/a\nb\x01", &error), nullptr);
  EXPECT_EQ(error,
            "cannot open disc image '/nonexistent/a\\nb\\x01': No such file "
            "or directory");
}

}  // namespace
}  // namespace standin::host
