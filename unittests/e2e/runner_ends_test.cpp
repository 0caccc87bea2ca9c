// How dvdtest ends when the world around it misbehaves: a reader of its
// output that pauses or goes away, a process stopped and continued, a slow
// disc read, a standard output that cannot be written, a runner that cannot
// start the program's thread. Each run is through /bin/sh, as a user's pipeline
// would run it, under the file-size limit and a time bound.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "unittests/support/files.h"
#include "unittests/support/subprocess.h"

namespace {

using testsupport::readFile;

using Outcome = testsupport::ProcessOutcome;

constexpr auto BOUND = std::chrono::seconds(60);

std::string golden(const std::string& name) {
  return readFile(std::string(GOLDEN_DIR) + "/" + name + ".txt");
}

size_t lineCount(const std::string& text) {
  size_t count = 0;
  for (const char c : text) count += c == '\n' ? 1 : 0;
  return count;
}

// Runs `script` with /bin/sh, dvdtest's path as $0 and `args` as "$@".
Outcome runShell(const std::string& script,
                 const std::vector<std::string>& args = {}) {
  std::vector<std::string> command = {"/bin/sh", "-c", script, DVDTEST_PATH};
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::runProcess(command, BOUND);
}

// The failed read of every block: 2057 console lines, over 64 KiB, more
// than a pipe holds, so that the runner waits on a reader that pauses.
const std::vector<std::string> LONG_RUN = {"--timeout", "1", "--fault",
                                           "read=error"};
// Its summary line on standard error.
constexpr char LONG_RUN_SUMMARY[] =
    "dvdtest: 2048 blocks read, 2048 failed (2048 error), 2048 injected; "
    "failed at 0x40000-0x240000\n";

TEST(RunnerEnds, AReaderThatPausesIsNoHang) {
  // The issue's pipeline, with a watchdog of 1 s and a pause of 2.5 s.
  const Outcome run = runShell(
      R"(( "$0" "$@"; echo "rc=$?" >&2 ) | (sleep 2.5; wc -l | tr -d ' '))",
      LONG_RUN);
  EXPECT_EQ(run.err, std::string(LONG_RUN_SUMMARY) + "rc=0\n");
  EXPECT_EQ(run.out, "2057\n");
}

TEST(RunnerEnds, StoppedAndContinuedIsNoHang) {
  // The runner is stopped 0.3 s into its run, for 2.5 s, with a watchdog of
  // 1 s. Its output goes to a FIFO whose reader takes it only afterwards,
  // so that the run is surely still going when the stop comes; the 0.3 s it
  // waits for the reader alone is within the watchdog's second. It runs in
  // a session of its own: a stopped process in a process group the system
  // finds orphaned (as under a test runner that starts each test in a
  // session of its own) would be sent SIGHUP when the shell's sleep ends.
  const Outcome run = runShell(R"(
    dir=$(mktemp -d) || exit 99
    trap 'rm -rf "$dir"' EXIT
    mkfifo "$dir/out" || exit 99
    setsid "$0" "$@" > "$dir/out" 2> "$dir/err" &
    pid=$!
    exec 3< "$dir/out"
    sleep 0.3
    kill -STOP "$pid"
    sleep 2.5
    kill -CONT "$pid"
    wc -l <&3 | tr -d ' '
    wait "$pid"
    rc=$?
    cat "$dir/err" >&2
    echo "rc=$rc" >&2
  )",
                               LONG_RUN);
  EXPECT_EQ(run.err, std::string(LONG_RUN_SUMMARY) + "rc=0\n");
  EXPECT_EQ(run.out, "2057\n");
}

TEST(RunnerEnds, ASlowDiscReadIsNoHang) {
  // One read that the drive answers after 2.5 s, with a watchdog of 1 s.
  const Outcome run = runShell(
      R"(exec "$0" "$@")", {"--timeout", "1", "--fault", "read@5=slow:2500"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, golden("clean"));
  EXPECT_EQ(run.err, "dvdtest: 2048 blocks read, 0 failed, 1 injected\n");
}

TEST(RunnerEnds, AReaderThatGoesAwayEndsTheRunQuietlyWith141) {
  const Outcome run =
      runShell(R"(( "$0" "$@"; echo "rc=$?" >&2 ) | head -n 1)", LONG_RUN);
  EXPECT_EQ(run.err, "rc=141\n");
  EXPECT_EQ(run.out, "(DVDLowInit) KRN_Open succeeded\n");
}

struct OutputCase {
  const char* name;
  const char* redirection;
  std::vector<std::string> args;
  const char* why;
};

TEST(RunnerEnds, AStandardOutputThatCannotBeWrittenIsStatus6) {
  const std::string right = "c0af631cb2efb1c47e7beeeb8d7a5b39";
  ASSERT_NE(golden("clean").find("MD5 Sum: " + right), std::string::npos);
  const OutputCase cases[] = {
      {"full device", ">/dev/full", {}, "No space left on device"},
      {"closed", ">&-", {}, "Bad file descriptor"},
      {"the right digest, to a full device",
       ">/dev/full",
       {"--expect-md5", right},
       "No space left on device"},
      {"the right digest, closed",
       ">&-",
       {"--expect-md5", right},
       "Bad file descriptor"},
  };
  for (const OutputCase& c : cases) {
    const Outcome run =
        runShell(std::string("exec \"$0\" \"$@\" ") + c.redirection, c.args);
    EXPECT_EQ(run.status, 6) << c.name;
    EXPECT_EQ(run.err,
              std::string("dvdtest: cannot write the console to standard "
                          "output: ") +
                  c.why + "; the runner stopped the program\n")
        << c.name;
  }
}

// In the child, as nobody, with a limit of one process: the runner's own.
bool becomeNobodyWithOneProcess() {
  const rlimit one{1, 1};
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
         setuid(65534) == 0 && setrlimit(RLIMIT_NPROC, &one) == 0;
}

TEST(RunnerEnds, NoThreadForTheProgramIsARunnerFailure) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "runs dvdtest as nobody under RLIMIT_NPROC; needs root";
  }
  if (getpwuid(65534) == nullptr) GTEST_SKIP() << "no user 65534 (nobody)";
  // Nobody runs a copy in a folder anyone may enter: the build tree may lie
  // under one that nobody cannot (a private home, a mktemp -d folder).
  namespace fs = std::filesystem;
  const std::string folder = testsupport::scratchDir("ends");
  ASSERT_FALSE(folder.empty());
  const std::string runner = folder + "/dvdtest";
  std::error_code copied;
  fs::copy_file(DVDTEST_PATH, runner, copied);
  const bool open = chmod(folder.c_str(), 0755) == 0 &&
                    chmod(runner.c_str(), 0755) == 0 && !copied;
  const Outcome run = open ? testsupport::runProcess({runner}, BOUND,
                                                     becomeNobodyWithOneProcess)
                           : Outcome{};
  fs::remove_all(folder);
  ASSERT_TRUE(open) << "cannot copy the runner into " << folder;
  ASSERT_TRUE(run.spawned);
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "dvdtest: cannot start the program: no thread for it: Resource "
            "temporarily unavailable\n");
}

TEST(RunnerEnds, TimeoutIsAUsageErrorWhenItIsNoWholeNumber) {
  for (const char* bad : {"x", "-1", "1.5", "4294967296"}) {
    const Outcome run = runShell(R"(exec "$0" --timeout "$1")", {bad});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_EQ(lineCount(run.err), 1u) << bad << ": " << run.err;
  }
  // 0 turns the watchdog off; a run ends as ever.
  const Outcome off = runShell(R"(exec "$0" --timeout 0)");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, golden("clean"));
}

}  // namespace
