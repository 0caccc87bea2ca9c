// dvdtest as a Unix tool, from the outside: --write-disc replaces the old
// image whole or not at all and refuses what it would wait on, "-" is
// standard input and output, --help and --version go to standard output,
// "--" ends the options, --trace-file logs the trace to a file. Some runs
// go through /bin/sh for a pipe on standard input or a smaller file-size
// limit (ulimit -f) than the tests' own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "unittests/support/files.h"
#include "unittests/support/subprocess.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

namespace fs = std::filesystem;
using Outcome = testsupport::ProcessOutcome;

// Long enough for any run; a runner that waits on a FIFO is stopped there.
constexpr auto BOUND = std::chrono::seconds(60);

Outcome runDvdtest(const std::vector<std::string>& args) {
  std::vector<std::string> all = {DVDTEST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::runProcess(all, BOUND);
}

// `script` by /bin/sh, with $DVDTEST the runner.
Outcome runShell(const std::string& script) {
  return testsupport::runProcess(
      {"/bin/sh", "-c", "DVDTEST='" DVDTEST_PATH "'; " + script}, BOUND);
}

constexpr size_t IMAGE_SIZE = 0x240000;

// A trace with the read buffer's address in the READ command blocks masked
// (it lies on the program's stack, where address randomisation puts it).
std::string masked(const std::string& trace) {
  static const std::regex buffer("(in=a8000000)[0-9a-f]{8}");
  // The stack figure that ends a traced run: the deepest byte the program's
  // stack holds that is not zero, which the runner's own earlier work on
  // the same memory (reading a disc from a pipe) can change.
  static const std::regex stack("stack used=[0-9]+ of");
  return std::regex_replace(std::regex_replace(trace, buffer, "$1<buffer>"),
                            stack, "stack used=<bytes> of");
}

// The runner's line for the stack a traced run used, as masked() leaves it:
// on standard error, also when the trace goes to a file.
const std::string STACK_LINE =
    "dvdtest: stack used=<bytes> of 131072 (deepest non-zero byte, a lower "
    "bound)\n";

// A scratch directory of each test's own, removed also when it fails.
class Unix : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::scratchDir("unix");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // The built-in image, written by the runner into the directory.
  std::string writeImage(const std::string& name) {
    const Outcome written = runDvdtest({"--write-disc", path(name)});
    EXPECT_EQ(written.status, 0) << written.err;
    return readFile(path(name));
  }

  std::string dir;
};

TEST_F(Unix, WriteDiscThatFailsLeavesTheOldImageAndNoTemporaryFile) {
  const std::string target = path("disc.img");
  const std::string old = "the old image, which must survive\n";
  writeFile(target, old);
  // 512 KiB at most (ulimit counts 512-byte blocks in sh), a quarter of
  // the image.
  const Outcome run =
      runShell("ulimit -f 1024 && exec \"$DVDTEST\" --write-disc " + target);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dvdtest: cannot write disc image '" + target +
                         "': File too large\n");
  EXPECT_EQ(readFile(target), old);
  EXPECT_EQ(names(), std::vector<std::string>{"disc.img"});
}

TEST_F(Unix, WriteDiscReplacesTheOldImageWhole) {
  const std::string image = writeImage("reference.img");
  ASSERT_EQ(image.size(), IMAGE_SIZE);
  const std::string target = path("disc.img");
  writeFile(target, std::string(IMAGE_SIZE + 4096, 'o'));  // longer
  const Outcome run = runDvdtest({"--write-disc", target});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(readFile(target) == image);
  EXPECT_EQ(names(), (std::vector<std::string>{"disc.img", "reference.img"}));
}

TEST_F(Unix, WriteDiscRefusesWhatItWouldWaitOnAtOnce) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(path("subdir"));
  struct Case {
    std::string target;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {fifo, "it is a FIFO that no one reads, or a socket"},
      {path("subdir"), "it is a directory"},
      {path("missing/disc.img"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = runDvdtest({"--write-disc", c.target});
    EXPECT_LT(std::chrono::steady_clock::now() - start, BOUND / 2)
        << "it waited on " << c.target;
    EXPECT_EQ(run.status, 2) << c.target;
    EXPECT_EQ(run.err, "dvdtest: cannot write disc image '" + c.target +
                           "': " + c.reason + "\n");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "subdir"}));
}

TEST_F(Unix, DashIsStandardOutputForWriteDiscAndStandardInputForDisc) {
  const std::string image = writeImage("disc.img");
  const Outcome written = runDvdtest({"--write-disc", "-"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.err, "");
  EXPECT_TRUE(written.out == image) << written.out.size() << " bytes";
  // To standard output the image is a stream, as the console is: a write
  // that fails is a failed standard output, a reader gone ends it quietly.
  const Outcome full = runShell("exec \"$DVDTEST\" --write-disc - >/dev/full");
  EXPECT_EQ(full.status, 6);
  EXPECT_EQ(full.err,
            "dvdtest: cannot write standard output: No space left on device\n");
  const Outcome gone = runShell(
      "(\"$DVDTEST\" --write-disc -; echo \"status $?\" >&2) | head -c 10 "
      ">/dev/null");
  EXPECT_EQ(gone.err, "status 141\n");

  // A short image: the reads past its end fail, as from the file.
  writeFile(path("short.img"), image.substr(0, 0x140000));
  // The cap: what comes after the program's range is not needed.
  writeFile(path("long.img"), image + std::string(100000, 'z'));
  const std::string file = path("disc.img");
  const std::string shortFile = path("short.img");
  struct Case {
    std::string script;  // runs the runner with --disc - on its stdin
    std::string sameAs;  // the disc file it must behave as
  };
  const std::vector<Case> cases = {
      {"cat " + file + " | \"$DVDTEST\" --disc -", file},
      {"exec \"$DVDTEST\" --disc - < " + file, file},
      {"cat " + shortFile + " | \"$DVDTEST\" --disc -", shortFile},
      {"cat " + path("long.img") + " | \"$DVDTEST\" --disc -", file},
      {"cat " + file + " | \"$DVDTEST\" --trace --disc -", file},
  };
  for (const Case& c : cases) {
    const Outcome piped = runShell(c.script);
    const bool traced = c.script.find("--trace") != std::string::npos;
    const Outcome direct = traced ? runDvdtest({"--trace", "--disc", c.sameAs})
                                  : runDvdtest({"--disc", c.sameAs});
    EXPECT_EQ(piped.status, direct.status) << c.script;
    EXPECT_EQ(piped.out, direct.out) << c.script;
    // A short image's warning names it: '-' here, the file there.
    std::string pipedErr = piped.err;
    const std::string dash = "disc image '-'";
    if (const size_t at = pipedErr.find(dash); at != std::string::npos) {
      pipedErr.replace(at, dash.size(), "disc image '" + c.sameAs + "'");
    }
    EXPECT_TRUE(masked(pipedErr) == masked(direct.err)) << c.script;
    EXPECT_NE(direct.out.find("MD5 Sum: "), std::string::npos);
  }

  const Outcome empty = runShell(": | \"$DVDTEST\" --disc -");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "dvdtest: cannot use disc image '-': it is empty\n");
}

TEST_F(Unix, HelpAndVersionGoToStandardOutput) {
  const Outcome help = runDvdtest({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: dvdtest", 0), 0u) << help.out;
  const Outcome shortHelp = runDvdtest({"-h"});
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.out, help.out);

  const Outcome version = runDvdtest({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "dvdtest " DVDTEST_VERSION "\n");

  // Help that could not be written is a failed standard output, as a run's.
  for (const std::string option : {"--help", "--version"}) {
    const Outcome full =
        runShell("exec \"$DVDTEST\" " + option + " >/dev/full");
    EXPECT_EQ(full.status, 6) << option;
    EXPECT_EQ(full.err,
              "dvdtest: cannot write standard output: No space left on "
              "device\n");
    const Outcome closed = runShell("exec \"$DVDTEST\" " + option + " >&-");
    EXPECT_EQ(closed.status, 6) << option;
    EXPECT_EQ(closed.err,
              "dvdtest: cannot write standard output: Bad file descriptor\n");
  }

  // A usage error stays on standard error.
  const Outcome usage = runDvdtest({"--hepl"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "dvdtest: unknown option '--hepl' (see dvdtest --help)\n");
}

TEST_F(Unix, DoubleDashEndsTheOptions) {
  const Outcome plain = runDvdtest({"--trace"});
  const Outcome ended = runDvdtest({"--trace", "--"});
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, plain.out);
  EXPECT_TRUE(masked(ended.err) == masked(plain.err));

  const std::string help = " (see dvdtest --help)\n";
  const Outcome after = runDvdtest({"--", "--help"});
  EXPECT_EQ(after.status, 2);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err, "dvdtest: unexpected argument '--help'" + help);
}

TEST_F(Unix, TraceFileHoldsTheTraceInsteadOfStandardError) {
  const Outcome onStderr = runDvdtest({"--trace", "--fault", "read@7=error"});
  const std::string log = path("trace.log");
  writeFile(log, std::string(600000, 'o'));  // emptied, not appended to
  const Outcome toFile =
      runDvdtest({"--trace-file", log, "--fault", "read@7=error"});
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(toFile.out, onStderr.out);
  // The summary of the reads is the runner's own line: on stderr still.
  const std::string summary =
      "dvdtest: 2048 blocks read, 1 failed (1 error), 1 injected; failed at "
      "0x41800\n";
  EXPECT_EQ(masked(toFile.err), STACK_LINE + summary);
  EXPECT_TRUE(masked(readFile(log)) + STACK_LINE + summary ==
              masked(onStderr.err));
  EXPECT_GT(onStderr.err.size(), 100000u);

  // The runner's own lines stay on standard error.
  const Outcome said =
      runDvdtest({"--trace-file", log, "--expect-md5", std::string(32, '0')});
  EXPECT_EQ(said.status, 1);
  EXPECT_NE(said.err.find("\ndvdtest: MD5 Sum "), std::string::npos)
      << said.err;
}

TEST_F(Unix, TraceFileThatCannotBeWrittenStopsBeforeTheRun) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {path("missing/trace.log"), "No such file or directory"},
      {dir, "Is a directory"},
      {fifo, "it is a FIFO that no one reads, or a socket"},
  };
  for (const Case& c : cases) {
    const Outcome run = runDvdtest({"--trace-file", c.file});
    EXPECT_EQ(run.status, 2) << c.file;
    EXPECT_EQ(run.out, "") << "the program must not run";
    EXPECT_EQ(run.err, "dvdtest: cannot write trace file '" + c.file +
                           "': " + c.reason + "\n");
  }
}

TEST_F(Unix, TraceFileThatFillsUpIsSaidOnceAndTheRunGoesOn) {
  const std::string log = path("trace.log");
  const Outcome clean = runDvdtest({});
  // 50 KiB: a fifth of the trace.
  const Outcome run =
      runShell("ulimit -f 100 && exec \"$DVDTEST\" --trace-file " + log);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, clean.out);
  EXPECT_EQ(masked(run.err),
            "dvdtest: cannot write trace file '" + log +
                "': File too large; the rest of the trace is lost\n" +
                STACK_LINE);
  EXPECT_EQ(fs::file_size(log), 100u * 512u);
}

}  // namespace
