// The host layer: program code runs on the program's own stack and thread,
// and every way a run can end is caught and turned into a status.
#include "standin/host/host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "libc/crt0.h"
#include "libc/stdio.h"
#include "libc/stdlib.h"
#include "standin/core/base/protocol.h"
#include "standin/core/options/options.h"
#include "standin/core/session/runner.h"
#include "unittests/support/program_thread.h"

namespace standin::host {
namespace {

using testsupport::RunConfig;
using testsupport::runOnProgramThread;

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
  EXPECT_EQ(r.end, SessionEnd::ThreadEnded);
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
  EXPECT_EQ(r.end, SessionEnd::ThreadEnded);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(captured.console, "before\n");
  EXPECT_TRUE(captured.diagnostics.empty());
}

TEST(RunOnProgramThread, ExitIsStoppedWithItsStatus) {
  Captured captured;
  reachedTheEnd = false;
  const RunResult r = runOnProgramThread(
      capturing(&captured), [](void*) { iop::exit(5); }, nullptr);
  EXPECT_EQ(r.end, SessionEnd::StoppedInExit);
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
  EXPECT_EQ(r.end, SessionEnd::Hung);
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
        config.diagnostic = [](std::string_view line) {
          std::fprintf(stderr, "dvdtest: %.*s\n", static_cast<int>(line.size()),
                       line.data());
        };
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

// Time in which the program thread does not run (asleep here, as when the
// process is stopped) and time the runner spends inside a call for it
// (here a console sink that keeps the processor busy, as a slow reader or
// disc keeps the runner) are not the program's: neither sets off the
// watchdog, however long.
TEST(RunOnProgramThreadDeathTest, OnlyTheProgramsOwnRunningTimeCounts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto spinFor = [](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      __asm__ volatile("" ::: "memory");
    }
  };
  EXPECT_EXIT(
      {
        RunConfig config;
        config.watchdog = std::chrono::milliseconds(200);
        config.console = [&](std::string_view) {
          spinFor(std::chrono::milliseconds(700));
        };
        const RunResult r = runOnProgramThread(
            config,
            [](void*) {
              timespec pause{0, 700 * 1000 * 1000};
              while (nanosleep(&pause, &pause) != 0) {
              }
              iop::printf("after the pause\n");
            },
            nullptr);
        std::_Exit(r.status);
      },
      ::testing::ExitedWithCode(0), "");
}

// A store through a null pointer to a record's second word.
volatile uintptr_t unmapped = 4;

[[gnu::noinline]] void storeThroughNull(void*) {
  *reinterpret_cast<volatile uint32_t*>(unmapped) = 1;
}

// Stores a byte into every page of the program's stack, past a sanitizer's
// view of it.
__attribute__((no_sanitize("address"))) void writeEveryPageOfTheStack() {
  const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  volatile uint8_t* stack = iop::_initStack;
  for (uint32_t at = 0; at < iop::_initStackSize; at += page) stack[at] = 0;
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The program's fault is reported on its thread and ends the run with
// status 9; the process is as it was after it: the fault signals' actions
// restored, the whole stack writable, the next run as ever.
TEST(RunOnProgramThread, FaultOfTheProgramIsReportedAndEndsTheRun) {
  struct sigaction before {};
  sigaction(SIGSEGV, nullptr, &before);
  Captured captured;
  const RunResult r =
      runOnProgramThread(capturing(&captured), storeThroughNull, nullptr);
  EXPECT_EQ(r.end, SessionEnd::ProgramFault);
  EXPECT_EQ(r.status, 9);
  const std::string function =
      "standin::host::(anonymous namespace)::storeThroughNull+0x";
  // Its frame alone: the runner's function that called the entry is not
  // the program's.
  ASSERT_EQ(captured.diagnostics.size(), 4u);
  const std::string& first = captured.diagnostics[0];
  EXPECT_TRUE(startsWith(first,
                         "the program faulted: a segmentation fault (SIGSEGV: "
                         "address 0x0000000000000004 is not mapped) at pc 0x"))
      << first;
  EXPECT_NE(first.find(" (" + function), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with("); the runner stopped it")) << first;
  EXPECT_TRUE(startsWith(captured.diagnostics[1], "registers: rax 0x"));
  EXPECT_TRUE(startsWith(captured.diagnostics[2], "rsp 0x"));
  EXPECT_TRUE(startsWith(captured.diagnostics[3], "backtrace: #0 0x"));
  EXPECT_NE(captured.diagnostics[3].find(" " + function), std::string::npos);

  struct sigaction after {};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
  writeEveryPageOfTheStack();
  Captured next;
  EXPECT_EQ(runOnProgramThread(
                capturing(&next), [](void*) { iop::exit(1); }, nullptr)
                .status,
            3);
}

// How a fault that is not the program's own ends the process: as it
// would without the runner (the sanitizers' runtime reports one and exits
// with its status), never with the program's status 9.
#if defined(__SANITIZE_ADDRESS__)
#define WITH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WITH_ADDRESS_SANITIZER 1
#endif
#endif

bool crashedAsWithoutTheRunner(int status) {
#if defined(WITH_ADDRESS_SANITIZER)
  return WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
         WEXITSTATUS(status) != 9;
#else
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
}

TEST(RunOnProgramThreadDeathTest, FaultThatIsNotTheProgramsCrashesAsBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    void (*entry)(void*);
  };
  const Case cases[] = {
      {"on another thread, while the program runs",
       [](void*) { std::thread(storeThroughNull, nullptr).join(); }},
      {"in the runner's work for a kernel call",
       [](void*) {
         iop::KRN_Open(reinterpret_cast<const char*>(unmapped), 0);
       }},
      {"sent by someone", [](void*) { raise(SIGSEGV); }},
  };
  for (const Case& c : cases) {
    // A run that reported the fault as the program's would end with 9.
    EXPECT_EXIT(
        std::_Exit(runOnProgramThread(RunConfig{}, c.entry, nullptr).status),
        crashedAsWithoutTheRunner, "")
        << c.what;
  }
}

// The runner core on the Linux platform, with its output captured.
struct Output {
  std::string out;
  std::string err;
};

Output output;

RunnerPlatform capturingPlatform() {
  RunnerPlatform platform = LINUX_PLATFORM;
  platform.write = [](int32_t fd, const void* src, uint32_t length) {
    const char* bytes = static_cast<const char*>(src);
    (fd == STANDARD_OUTPUT ? output.out : output.err).append(bytes, length);
    return static_cast<int32_t>(length);
  };
  return platform;
}

// Runs the runner's preparation on the command line dvdtest ARGS...; the
// status when it ends there, -1 when the program is to run.
int prepare(const RunnerPlatform& platform, std::vector<std::string> args) {
  args.insert(args.begin(), "dvdtest");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  output = Output{};
  int status = -1;
  if (runnerPrepare(&platform, static_cast<int>(argv.size()), argv.data(),
                    &status)) {
    return -1;
  }
  return status;
}

struct RefusalCase {
  std::vector<std::string> args;
  std::string line;  // on standard error, after "dvdtest: "
};

TEST(Runner, RefusesWhatItCannotRunWithOneWholeLine) {
  const RunnerPlatform platform = capturingPlatform();
  char pattern[] = "/tmp/dvdtest-runner-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string empty = dir + "/empty.img";
  std::ofstream(empty).close();
  // Longer than any buffer of the runner, with bytes that are escaped.
  std::string longPath = "/nonexistent/";
  for (int i = 0; i < 1000; ++i) longPath += std::string(99, 'x') + "\n";
  std::string longShown = "/nonexistent/";
  for (int i = 0; i < 1000; ++i) longShown += std::string(99, 'x') + "\\n";

  const std::vector<RefusalCase> cases = {
      {{"--disc", "/nonexistent/disc.img"},
       "cannot open disc image '/nonexistent/disc.img': No such file or "
       "directory"},
      {{"--disc", "/"}, "cannot use disc image '/': it is a directory"},
      {{"--disc", "/dev/null"},
       "cannot use disc image '/dev/null': it is neither a regular file nor "
       "a block device"},
      {{"--disc", empty}, "cannot use disc image '" + empty + "': it is empty"},
      // A control byte in the path is shown escaped: the error stays one
      // line.
      {{"--disc", "/nonexistent/a\nb\x01"},
       "cannot open disc image '/nonexistent/a\\nb\\x01': No such file or "
       "directory"},
      {{"--disc", longPath},
       "cannot open disc image '" + longShown + "': File name too long"},
      {{"--write-disc", "/nonexistent/out.img"},
       "cannot write disc image '/nonexistent/out.img': No such file or "
       "directory"},
      {{"--bogus"}, "unknown option '--bogus' (see dvdtest --help)"},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(prepare(platform, c.args), STATUS_USAGE) << c.args.back();
    EXPECT_EQ(output.err, "dvdtest: " + c.line + "\n");
    EXPECT_EQ(output.out, "");
  }
  std::filesystem::remove_all(dir);
}

TEST(Runner, HelpAndVersionGoToStandardOutput) {
  const RunnerPlatform platform = capturingPlatform();
  for (const char* option : {"--help", "-h"}) {
    EXPECT_EQ(prepare(platform, {option}), 0);
    EXPECT_EQ(output.out, USAGE_TEXT);
    EXPECT_EQ(output.err, "");
  }
  EXPECT_EQ(prepare(platform, {"--version"}), 0);
  EXPECT_EQ(output.out, VERSION_TEXT);
  EXPECT_EQ(output.err, "");
}

}  // namespace
}  // namespace standin::host
