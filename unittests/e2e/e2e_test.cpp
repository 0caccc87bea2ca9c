// dvdtest from the outside: every failure the stand-in can inject, with the
// console transcript and exit status it must give; the command blocks and
// the console chunks seen through --trace; and the runner's handling of
// bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "unittests/support/files.h"
#include "unittests/support/md5_hex.h"
#include "unittests/support/subprocess.h"

namespace {

using testsupport::lines;
using testsupport::readFile;
using testsupport::writeFile;

using testsupport::md5Hex;

using Outcome = testsupport::ProcessOutcome;

// The runners must end on their own; one that runs for minutes is killed
// and reported as status -1.
Outcome runCommand(const std::vector<std::string>& command) {
  return testsupport::runProcess(command, std::chrono::minutes(2));
}

// The path of the runner goes in front as the command's first element, so `args` holds just what a
// user would type after the program's name; an empty vector is a plain run with the built-in disc.
Outcome runDvdtest(const std::vector<std::string>& args) {
  std::vector<std::string> all = {DVDTEST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return runCommand(std::move(all));
}

// The emptiness check is EXPECT and not ASSERT because gtest's ASSERT macros return without a
// value and so cannot stand in a function that returns one. An empty transcript therefore marks
// the test failed, and the caller goes on comparing against "".
std::string golden(const std::string& name) {
  const std::string text =
      readFile(std::string(GOLDEN_DIR) + "/" + name + ".txt");
  EXPECT_FALSE(text.empty()) << "no golden transcript " << name;
  return text;
}

// These constants belong together: the program reads BLOCKS * BLOCK = 2 MiB (0x200000 bytes) from
// RANGE_START, which ends at 0x40000 + 0x200000 = 0x240000. IMAGE_SIZE is exactly that end, so the
// built-in image has no byte to spare after the range; change one and the others must follow.
constexpr uint32_t RANGE_START = 0x40000;
constexpr uint32_t BLOCKS = 2048;
constexpr uint32_t BLOCK = 1024;
constexpr uint32_t IMAGE_SIZE = 0x240000;

// A scratch directory with the built-in disc written by the runner itself.
class E2e : public ::testing::Test {
 protected:
  // Runs once before the first test. The directory, the image file and its copy in memory are then
  // shared by the whole suite, so a test that needs another image writes it under a name of its
  // own and leaves `discPath` and `image` alone.
  static void SetUpTestSuite() {
    dir = testsupport::scratchDir("e2e");
    ASSERT_FALSE(dir.empty());
    discPath = dir + "/disc.img";
    const Outcome written = runDvdtest({"--write-disc", discPath});
    ASSERT_EQ(written.status, 0) << written.err;
    ASSERT_EQ(written.out, "");
    image = readFile(discPath);
    ASSERT_EQ(image.size(), IMAGE_SIZE);
  }
  static void TearDownTestSuite() {
    // Also removes what individual tests left in the directory, such as the shortened images and
    // the FIFO.
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  // The console of a run whose every block read either succeeds or fails
  // with a line, over `disc`: a failed read leaves the buffer as it was.
  static std::string expectedRun(
      const std::string& disc,
      const std::function<const char*(uint32_t block)>& failure) {
    std::string console = setupLines();
    // Starts as zeros because a failure of block 0 has no earlier block to leave behind: the
    // digest then begins with 1024 zero bytes.
    std::string buffer(BLOCK, '\0');
    std::string digested;
    for (uint32_t i = 0; i < BLOCKS; ++i) {
      // `failure` gets the block's number counted from 0 and returns the console line, newline
      // included, or nullptr for a block that is read.
      if (const char* line = failure(i)) {
        console += line;
      } else {
        buffer = disc.substr(RANGE_START + i * BLOCK, BLOCK);
      }
      // Appended after a failure too, so the digest covers 2 MiB in every case. With only block
      // 999 failing, the bytes of block 998 go in twice and those of block 999 not at all.
      digested += buffer;
    }
    return console + "MD5 Sum: " + md5Hex(digested) +
           "\n(dvd_main) Exiting normally (PASSED)\n";
  }

  // Everything the clean run prints before its digest line. Taking it from the golden file keeps
  // the set-up text in one place, so the expectations built here follow when that transcript is
  // changed.
  static std::string setupLines() {
    const std::string clean = golden("clean");
    return clean.substr(0, clean.find("MD5 Sum: "));
  }

  static inline std::string dir;
  static inline std::string discPath;
  static inline std::string image;
};

TEST_F(E2e, CleanRunPrintsNineLinesWithMd5sumsDigest) {
  // With no arguments the runner uses its built-in disc, the same one that --write-disc stored at
  // `discPath`; that is why the file can be digested below to check this run.
  const Outcome run = runDvdtest({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, golden("clean"));
  EXPECT_EQ(lines(run.out).size(), 9u);

  // The same 2 MiB of the image, digested by md5sum.
  FILE* pipe = popen(("dd if='" + discPath +
                      "' bs=1024 skip=256 count=2048 2>/dev/null | md5sum")
                         .c_str(),
                     "r");
  // dd skips 256 blocks of 1024 bytes, which is 0x40000, and takes 2048 blocks: the program's own
  // range. The digest thus comes from a tool that shares no code with the program or with md5Hex.
  ASSERT_NE(pipe, nullptr);
  // One byte more than the 32 hex digits, all zero at first, so the text is terminated after fread
  // fills the rest and can be joined to a std::string. What md5sum prints after the digits is not
  // read.
  char sum[33] = {};
  ASSERT_EQ(std::fread(sum, 1, 32, pipe), 32u);
  pclose(pipe);
  EXPECT_NE(run.out.find(std::string("MD5 Sum: ") + sum + "\n"),
            std::string::npos);
}

// One run of the runner: the transcript it must match, its arguments and its exit status. Several
// cases may name the same transcript, as those do whose fault must leave the console unchanged.
struct GoldenCase {
  const char* golden;
  std::vector<std::string> args;
  int status;
};

TEST_F(E2e, EveryInjectedFailureGivesItsTranscriptAndStatus) {
  // The numbers in submit@K and receive@K count the asynchronous commands from 1: the reset is 1,
  // the disk ID is 2 and the first block read is 3. DI_CMD_86 is synchronous and takes no number,
  // although it is sent between the first two.
  const std::vector<GoldenCase> cases = {
      {"heap_fails", {"--fault", "heap=fail"}, 3},
      {"queue_fails", {"--fault", "queue=fail"}, 0},
      {"queue_fails_destroy_returns",
       {"--fault", "queue=fail", "--fault", "destroy=return"},
       3},
      {"open_no_such_path", {"--fault", "open=-6"}, 0},
      {"open_max_connections", {"--fault", "open=-5"}, 0},
      {"open_access", {"--fault", "open=-1"}, 0},
      {"open_other_error", {"--fault", "open=-2"}, 0},
      {"open_fails_destroy_returns",
       {"--fault", "open=-6", "--fault", "destroy=return"},
       3},
      {"clean", {"--fault", "open=0"}, 0},
      {"clean", {"--fault", "open=7"}, 0},
      {"reset_timeout", {"--fault", "reset=timeout"}, 0},
      {"reset_error", {"--fault", "reset=error"}, 0},
      {"reset_unknown", {"--fault", "reset=3"}, 0},
      {"reset_receive_fails", {"--fault", "receive@1=fail"}, 0},
      {"reset_refused", {"--fault", "submit@1=refuse"}, 0},
      // DI_CMD_86's result is not examined: the set-up goes on.
      {"clean", {"--fault", "cmd86=error"}, 0},
      {"diskid_alloc_fails", {"--fault", "alloc@1=fail"}, 3},
      {"diskid_receive_fails", {"--fault", "receive@2=fail"}, 0},
      {"diskid_timeout", {"--fault", "diskid=timeout"}, 0},
      {"diskid_error", {"--fault", "diskid=error"}, 0},
      {"diskid_unknown", {"--fault", "diskid=5"}, 0},
      {"diskid_refused", {"--fault", "submit@2=refuse"}, 0},
      {"free_fails", {"--fault", "free@1=fail"}, 3},
      {"clean_destroy_returns", {"--fault", "destroy=return"}, 3},
  };
  // EXPECT is used throughout the loop so that one wrong case does not hide the ones after it; the
  // transcript's name in each message tells which case failed.
  for (const GoldenCase& c : cases) {
    const Outcome run = runDvdtest(c.args);
    EXPECT_EQ(run.out, golden(c.golden)) << c.golden;
    EXPECT_EQ(run.status, c.status) << c.golden;
    // Status 3 means the program got stuck in its exit call and the runner had to end it, which it
    // reports on stderr. The number in that line is the program's own exit argument: 0 where it
    // had finished its work, 1 in the cases where a step failed.
    if (c.status == 3) {
      const int exitStatus =
          c.golden == std::string("clean_destroy_returns") ? 0 : 1;
      EXPECT_EQ(run.err, "dvdtest: the program stopped in exit(" +
                             std::to_string(exitStatus) +
                             "); the runner ended its endless loop\n")
          << c.golden;
    } else {
      EXPECT_EQ(run.err, "") << c.golden;
    }
  }
}

// `failure` describes the same faults as `args`, but as the console should show them: it maps a
// block number counted from 0 to the expected line, or to nullptr for a good read.
struct ReadCase {
  const char* what;
  std::vector<std::string> args;
  std::function<const char*(uint32_t block)> failure;
};

TEST_F(E2e, FailedReadsLeaveTheBufferAsItWasInTheDigest) {
  // The lambdas below capture these pointers by value. They point to string literals, which
  // outlive every copy of the lambdas held in the table.
  const char* error = "ERROR - Read command had an error\n";
  const char* timeout = "ERROR - Read command timed out\n";
  const char* refused = "ERROR - Command submission failed (-4)\n";
  // read@K counts block reads from 1, so read@1000 is block 999. submit@K also counts the reset
  // and the disk ID, so its block is K - 3: submit@3 is block 0 and submit@500 is block 497. In
  // the last case blocks 4 and 5 both fail, and block 3 is digested three times.
  const std::vector<ReadCase> cases = {
      {"mid-range error",
       {"--fault", "read@1000=error"},
       [=](uint32_t b) { return b == 999 ? error : nullptr; }},
      {"timeout",
       {"--fault", "read@2=timeout"},
       [=](uint32_t b) { return b == 1 ? timeout : nullptr; }},
      {"unknown result on the last",
       {"--fault", "read@2048=7"},
       [](uint32_t b) {
         return b == 2047 ? "ERROR - Unknown callback value 0x7\n" : nullptr;
       }},
      {"first read digests zeros",
       {"--fault", "read@1=error"},
       [=](uint32_t b) { return b == 0 ? error : nullptr; }},
      {"refused first read",
       {"--fault", "submit@3=refuse"},
       [=](uint32_t b) { return b == 0 ? refused : nullptr; }},
      {"refused mid-range",
       {"--fault", "submit@500=refuse"},
       [=](uint32_t b) { return b == 497 ? refused : nullptr; }},
      {"two at once",
       {"--fault", "read@5=error", "--fault", "read@6=timeout"},
       [=](uint32_t b) { return b == 4   ? error
                                : b == 5 ? timeout
                                         : nullptr; }},
  };
  for (const ReadCase& c : cases) {
    const Outcome run = runDvdtest(c.args);
    // Failed reads show up in the console text and in the digest, but do not change the exit
    // status.
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.out, expectedRun(image, c.failure)) << c.what;
  }
}

TEST_F(E2e, LostCompletionOfAReadStillDigestsTheBlock) {
  // The drive has put the block in place; only its message is lost.
  const Outcome run = runDvdtest({"--fault", "receive@3=fail"});
  // Receive 3 is the completion of the first block read, after those of the reset and the disk ID.
  EXPECT_EQ(run.status, 0);
  const std::string clean = golden("clean");
  const size_t md5 = clean.find("MD5 Sum: ");
  // The error line stands between the set-up lines and the digest line, and the digest is the
  // clean one. This is the difference from a failed read, where the old buffer contents would be
  // digested.
  EXPECT_EQ(run.out, clean.substr(0, md5) + "Receive error on replyQueue\n" +
                         clean.substr(md5));
}

TEST_F(E2e, EveryReadFailingDigestsTheClearedBuffer) {
  // Without @K the fault applies to each read, so no block ever replaces the zeros the buffer
  // starts with.
  const Outcome run = runDvdtest({"--fault", "read=error"});
  EXPECT_EQ(run.status, 0);
  std::string expected = setupLines();
  for (uint32_t i = 0; i < BLOCKS; ++i) {
    expected += "ERROR - Read command had an error\n";
  }
  // The digest is that of 2048 * 1024 zero bytes, whatever the disc holds.
  expected += "MD5 Sum: " + md5Hex(std::string(BLOCKS * BLOCK, '\0')) +
              "\n(dvd_main) Exiting normally (PASSED)\n";
  EXPECT_EQ(run.out, expected);
}

// --- Through the trace -----------------------------------------------------

// The text of a write0 trace line, unescaped.
std::string unescape(const std::string& quoted) {
  // Undoes \n, \t and \xHH; after any other escaped character, such as a quote or a backslash, the
  // character itself is kept. The argument is the text between the quotes, without them.
  std::string text;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      text += quoted[i];
      continue;
    }
    // Steps over the backslash to the character that selects the escape. A lone backslash at the
    // very end is not expected: one always has a character after it in a well-formed line.
    const char c = quoted[++i];
    if (c == 'n')
      text += '\n';
    else if (c == 't')
      text += '\t';
    else if (c == 'x') {
      // Exactly two hex digits are taken, so \x41 followed by "2" gives "A2". stoi throws if there
      // is no digit, which ends the test as a failure.
      text +=
          static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else
      text += c;
  }
  return text;
}

TEST_F(E2e, TraceShowsTheCommandBlocksAsSent) {
  const Outcome run = runDvdtest({"--trace"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, golden("clean")) << "the trace stays off the console";
  std::vector<std::string> ioctls;
  for (const std::string& line : lines(run.err)) {
    // The prefix matches both "ioctl" and "ioctl-async" lines, which keeps the order in which the
    // program sent them.
    if (line.rfind("ioctl", 0) == 0) ioctls.push_back(line);
  }
  // Three set-up commands (reset, DI_CMD_86, disk ID) come before the 2048 block reads. ASSERT,
  // because the fixed indexes below rely on this count.
  ASSERT_EQ(ioctls.size(), 3u + BLOCKS);
  // A command block is 32 bytes, or 64 hex digits: 16 are spelled out in the set-up commands and
  // these 48 zeros fill the rest.
  const std::string zeros(48, '0');
  EXPECT_EQ(ioctls[0], "ioctl-async 0x8a in=8a00000000000001" + zeros +
                           " cmd=DI_CMD_RESET arg=0x1 out=0 queue=0 result=1 "
                           "-> 0");
  // The only synchronous command: its line has no queue and no later result, just the value
  // returned by the call.
  EXPECT_EQ(ioctls[1], "ioctl 0x86 in=8600000000000001" + zeros +
                           " cmd=DI_CMD_86 arg=0x1 out=0 -> 1");
  EXPECT_EQ(ioctls[2], "ioctl-async 0x70 in=7000000017418020" + zeros +
                           " cmd=DI_CMD_READ_DISK_ID buffer=0x17418020 out=32 "
                           "queue=0 result=1 -> 0");
  // The block buffer is on the program's stack: named, not its address.
  for (uint32_t i = 0; i < BLOCKS; ++i) {
    char expected[240];
    // The command block carries the disc offset in units of 4 bytes. The range starts at 0x40000 /
    // 4 = 0x10000 and each block of 1024 bytes advances it by 0x100; the trace's own offset= field
    // is in bytes, hence the * 4. The read= number counts from 1, as K does in --fault read@K.
    std::snprintf(expected, sizeof expected,
                  "ioctl-async 0xa8 in=a8000000--------00000400%08x%s "
                  "cmd=DI_CMD_READ buffer=stack length=1024 offset=%#x "
                  "out=1024 queue=0 read=%u result=1 -> 0",
                  0x10000 + i * 0x100, std::string(32, '0').c_str(),
                  (0x10000 + i * 0x100) * 4, i + 1);
    // ASSERT stops at the first wrong line, instead of reporting up to 2048 of them for a single
    // mistake.
    ASSERT_EQ(ioctls[3 + i], expected) << "read " << i;
  }
  // "ioctl-async 0xa8 in=" is 20 characters long, and 24 more skip the first three words of the
  // block, which leaves the offset word. For the last block it is 0x10000 + 2047 * 0x100 =
  // 0x8ff00.
  EXPECT_EQ(ioctls.back().substr(20 + 24, 8), "0008ff00");
}

TEST_F(E2e, TraceShowsTheConsoleInItsChunks) {
  const Outcome run = runDvdtest({"--trace"});
  std::vector<std::string> chunks;
  std::string console;
  for (const std::string& line : lines(run.err)) {
    if (line.rfind("write0 \"", 0) != 0) continue;
    chunks.push_back(line);
    // The prefix up to and including the opening quote is 8 characters; taking 9 off the length
    // drops the closing quote as well.
    console += unescape(line.substr(8, line.size() - 9));
  }
  EXPECT_EQ(console, run.out) << "the chunks are the console, byte for byte";
  ASSERT_GE(chunks.size(), 3u);
  // The final line has 37 characters, newline included, and leaves in pieces of 15, 15 and 7.
  const std::vector<std::string> closing(chunks.end() - 3, chunks.end());
  EXPECT_EQ(closing, (std::vector<std::string>{"write0 \"(dvd_main) Exit\"",
                                               "write0 \"ing normally (P\"",
                                               "write0 \"ASSED)\\n\""}));
  for (const std::string& chunk : chunks) {
    // The limit of 15 applies to the characters written, so the chunk is unescaped before it is
    // measured: a newline takes two characters in the trace but counts as one.
    EXPECT_LE(unescape(chunk.substr(8, chunk.size() - 9)).size(), 15u) << chunk;
  }
  const std::vector<std::string> all = lines(run.err);
  ASSERT_GE(all.size(), 2u);
  // The end of the thread is the last event of the program itself; the stack line after it is the
  // runner's.
  EXPECT_EQ(all[all.size() - 2], "destroy-thread thread=0 -> ended");
  EXPECT_TRUE(all.back().starts_with("dvdtest: stack used=")) << all.back();
}

// --- Disc images and bad input ---------------------------------------------

// A traced run ends with the runner's line for the stack the run used:
// exact with --stack-fill, else the deepest non-zero byte, never more than
// the exact figure.
TEST_F(E2e, TraceEndsWithTheStackTheRunUsed) {
  // The raw string pieces join into one pattern with two groups: the number of bytes used, and the
  // wording that says how that number was found.
  const std::regex figure(
      R"(dvdtest: stack used=([0-9]+) of 131072 \((deepest byte changed )"
      R"(from the )"
      R"(--stack-fill pattern|deepest non-zero byte, a lower bound)\))");
  std::smatch filled;
  const Outcome exact = runDvdtest({"--trace", "--stack-fill"});
  EXPECT_EQ(exact.status, 0);
  EXPECT_EQ(exact.out, golden("clean"));
  // Held in a named variable because the smatch keeps iterators into the string it matched;
  // `filled` is still read further down, so this line must live as long.
  const std::string exactLine = lines(exact.err).back();
  ASSERT_TRUE(std::regex_match(exactLine, filled, figure)) << exactLine;
  EXPECT_EQ(filled[2], "deepest byte changed from the --stack-fill pattern");
  std::smatch zeros;
  const Outcome bound = runDvdtest({"--trace"});
  const std::string boundLine = lines(bound.err).back();
  ASSERT_TRUE(std::regex_match(boundLine, zeros, figure)) << boundLine;
  EXPECT_EQ(zeros[2], "deepest non-zero byte, a lower bound");
  const unsigned long used = std::stoul(filled[1]);
  EXPECT_GT(used, 0u);
  // Without the pattern, a stack byte that the program set to zero looks the same as one it never
  // touched. The search for the deepest non-zero byte can therefore stop short of the real depth,
  // but not go beyond it.
  EXPECT_LE(std::stoul(zeros[1]), used);

  const Outcome quiet = runDvdtest({"--stack-fill"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, golden("clean"));
  EXPECT_EQ(quiet.err, "") << "without --trace there is no stack line";
}

TEST_F(E2e, DiscImageOfExactlyTheRangeRunsClean) {
  // The file is the built-in disc and ends exactly where the range does, so this run must neither
  // warn nor fail a read: the last block ends on the last byte.
  const Outcome run = runDvdtest({"--disc", discPath});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, golden("clean"));
}

TEST_F(E2e, ShortDiscFailsTheReadsPastItsEnd) {
  const std::string shortDisc = dir + "/short.img";
  // 0x40000 + 0x100000 = 1310720 bytes, the figure in the warning below. Half of the 2048 blocks
  // lie inside the file, the other 1024 past its end.
  const uint32_t size = 0x140000;  // the range's first MiB
  writeFile(shortDisc, image.substr(0, size));
  const Outcome run = runDvdtest({"--disc", shortDisc});
  EXPECT_EQ(run.status, 0);
  // Said first, then the drive's own errors: neither injected nor read
  // errors of the image.
  EXPECT_EQ(run.err, "dvdtest: warning: disc image '" + shortDisc +
                         "' holds 1310720 bytes, less than the range the "
                         "program reads (up to 0x240000); the reads past its "
                         "end fail\n"
                         "dvdtest: 2048 blocks read, 1024 failed (1024 "
                         "error); failed at 0x140000-0x240000\n");
  // A block fails when its end lies past the file. Block 1023 ends at exactly 0x140000 and is
  // still read; block 1024 is the first to fail. From there on the buffer keeps block 1023, which
  // the digest takes in another 1024 times.
  EXPECT_EQ(run.out, expectedRun(image, [](uint32_t b) {
              return RANGE_START + (b + 1) * BLOCK > size
                         ? "ERROR - Read command had an error\n"
                         : nullptr;
            }));

  const std::string tiny = dir + "/tiny.img";
  // 20 bytes do not even cover the 32 bytes of the disc identity, so the run ends as it does with
  // the fault diskid=error. No block is read, and stderr has the warning but no summary of failed
  // reads.
  writeFile(tiny, image.substr(0, 20));
  const Outcome identity = runDvdtest({"--disc", tiny});
  EXPECT_EQ(identity.status, 0);
  EXPECT_EQ(identity.out, golden("diskid_error"));
  EXPECT_EQ(identity.err, "dvdtest: warning: disc image '" + tiny +
                              "' holds 20 bytes, less than the disc identity "
                              "(32 bytes) and the range the program reads (up "
                              "to 0x240000); the reads past its end fail\n");
}

TEST_F(E2e, OtherDiscsGiveTheirOwnIdentityAndDigest) {
  // 4096 bytes longer than the range reaches. The expected digest leaves this tail out, so a run
  // that read too far would not match.
  std::string other(IMAGE_SIZE + 4096, '\0');
  for (size_t i = 0; i < other.size(); ++i)
    other[i] = static_cast<char>(i * 131 + 7);
  // The length 8 must be given because the literal contains a zero byte, at which the constructor
  // would otherwise stop. The bytes are the four of the game name, the two of the company, one
  // zero, and the version 0xff, printed as 255.
  other.replace(0, 8, std::string("GALE01\x00\xff", 8));
  const std::string path = dir + "/other.img";
  writeFile(path, other);
  const Outcome run = runDvdtest({"--disc", path});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> got = lines(run.out);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[4], "Game name: (0x17418020) 'GALE'");
  EXPECT_EQ(got[5], "Company: '(0x17418024) 01'");
  EXPECT_EQ(got[6], "Game version: 255");
  EXPECT_EQ(got[7],
            "MD5 Sum: " + md5Hex(other.substr(RANGE_START, BLOCKS * BLOCK)));
}

// `err` is the whole of stderr, not a part of it, so a case also fails if the runner says anything
// more.
struct BadInput {
  std::vector<std::string> args;
  int status;
  std::string err;
};

TEST_F(E2e, BadInputIsOneClearLine) {
  const std::string emptyFile = dir + "/empty.img";
  writeFile(emptyFile, "");
  const std::string fifo = dir + "/fifo.img";
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A runner that
  // did so would hang until the time limit and be reported as status -1.
  mkfifo(fifo.c_str(), 0600);
  // Ends the messages about wrong usage; those about a file that cannot be used go without it.
  const std::string help = " (see dvdtest --help)\n";
  // Longer than any buffer of the runner: its line is still whole.
  const std::string longPath = dir + "/" + std::string(100000, 'x');
  // Besides wrong options and files, the table covers the limits of K: 0 and -1 lie below the
  // range, and 4294967296 is 2^32, one more than the largest value allowed.
  const std::vector<BadInput> cases = {
      {{"--disc", longPath},
       2,
       "dvdtest: cannot open disc image '" + longPath +
           "': File name too long\n"},
      {{"--disc", "/nonexistent/disc.img"},
       2,
       "dvdtest: cannot open disc image '/nonexistent/disc.img': No such file "
       "or directory\n"},
      {{"--disc", dir},
       2,
       "dvdtest: cannot use disc image '" + dir + "': it is a directory\n"},
      {{"--disc", emptyFile},
       2,
       "dvdtest: cannot use disc image '" + emptyFile + "': it is empty\n"},
      {{"--disc", fifo},
       2,
       "dvdtest: cannot use disc image '" + fifo +
           "': it is neither a regular file nor a block device\n"},
      {{"--disc"}, 2, "dvdtest: option '--disc' needs a value" + help},
      {{"--fault"}, 2, "dvdtest: option '--fault' needs a value" + help},
      {{"--frobnicate"}, 2, "dvdtest: unknown option '--frobnicate'" + help},
      {{"disc.img"}, 2, "dvdtest: unexpected argument 'disc.img'" + help},
      {{"--fault", "frob=fail"},
       2,
       "dvdtest: bad fault 'frob=fail': unknown kind" + help},
      {{"--fault", "read@0=error"},
       2,
       "dvdtest: bad fault 'read@0=error': K must be a whole number from 1 "
       "to 4294967295" +
           help},
      {{"--fault", "read@-1=error"},
       2,
       "dvdtest: bad fault 'read@-1=error': K must be a whole number from 1 "
       "to 4294967295" +
           help},
      {{"--fault", "read@4294967296=error"},
       2,
       "dvdtest: bad fault 'read@4294967296=error': K must be a whole number "
       "from 1 to 4294967295" +
           help},
      {{"--fault", "read=banana"},
       2,
       "dvdtest: bad fault 'read=banana': R must be timeout, error or a "
       "number from 0 to 4294967295" +
           help},
      {{"--expect-md5", "xyz"},
       2,
       "dvdtest: bad --expect-md5 'xyz': expected 32 hex digits" + help},
      {{"--write-disc", "/nonexistent/dir/disc.img"},
       2,
       "dvdtest: cannot write disc image '/nonexistent/dir/disc.img': No such "
       "file or directory\n"},
  };
  for (const BadInput& c : cases) {
    const Outcome run = runDvdtest(c.args);
    EXPECT_EQ(run.status, c.status) << c.err;
    EXPECT_EQ(run.out, "") << "the program must not run: " << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// A disc image the runner may not read. Root reads any file, so as root the
// runner is started as the unprivileged user "nobody" (65534), from a copy in
// a folder of its own that nobody may enter, wherever the build tree lies.
TEST_F(E2e, UnreadableDiscIsOneClearLine) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the six X's in place, so the string must be writable and holds the real path
  // afterwards.
  std::string folder = "/tmp/dvdtest-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // mkdtemp creates the folder with mode 0700, which would keep the unprivileged user from
  // reaching the runner in it.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  const std::string runner = folder + "/dvdtest";
  const std::string locked = folder + "/locked.img";
  fs::copy_file(DVDTEST_PATH, runner);
  fs::permissions(runner, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // As large as the full range, so the size gives no cause for complaint and the permission is the
  // only thing wrong with the file.
  writeFile(locked, std::string(0x240000, 'x'));
  // Mode 0 shuts out the owner too, so the test also holds when it is run by an ordinary user.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);

  std::vector<std::string> command = {runner, "--disc", locked};
  if (geteuid() == 0) {
    // Goes in front of the runner, so that setpriv changes the user and group, drops the
    // supplementary groups and then executes the rest of the command.
    command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups"});
  }
  const Outcome run = runCommand(command);
  fs::remove_all(folder);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dvdtest: cannot open disc image '" + locked +
                         "': Permission denied\n");
}

TEST_F(E2e, ExpectMd5JudgesTheDigestLine) {
  // The digest of the built-in disc's range in lower case, as the console prints it. The first run
  // passes it in upper case to show that the case of the digits does not matter.
  const std::string digest = "c0af631cb2efb1c47e7beeeb8d7a5b39";
  const Outcome match =
      runDvdtest({"--expect-md5", "C0AF631CB2EFB1C47E7BEEEB8D7A5B39"});
  EXPECT_EQ(match.status, 0);
  EXPECT_EQ(match.err, "");

  const std::string other(32, '0');
  const Outcome differs = runDvdtest({"--expect-md5", other});
  EXPECT_EQ(differs.status, 1);
  // The program's own output stays the same; the verdict is given only by the status and on
  // stderr.
  EXPECT_EQ(differs.out, golden("clean"));
  EXPECT_EQ(differs.err, "dvdtest: MD5 Sum " + digest +
                             " differs from the expected " + other + "\n");

  // By itself this fault ends with status 0. With a digest expected, the lack of a digest line
  // counts as a mismatch and gives 1.
  const Outcome missing =
      runDvdtest({"--expect-md5", digest, "--fault", "open=-6"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "dvdtest: no \"MD5 Sum: \" line on the console; expected " +
                digest + "\n");

  const Outcome stopped =
      runDvdtest({"--expect-md5", digest, "--fault", "destroy=return"});
  EXPECT_EQ(stopped.status, 3) << "a stop in exit outranks the digest";
}

// A run may write no more than a few MiB to any file: what writes more is
// stopped there, so that a runner gone wrong cannot fill a shared disk.
TEST_F(E2e, RunsWriteUnderAFileSizeLimit) {
  // dd is asked for 16 MiB, which has to stay above FILE_SIZE_LIMIT for the test to mean anything.
  // It goes through runCommand like the runner does, so it meets the same limit.
  const std::string big = dir + "/big";
  const Outcome run = runCommand(
      {"/bin/dd", "if=/dev/zero", "of=" + big, "bs=1048576", "count=16"});
  EXPECT_NE(run.status, 0);
  // Equality shows both sides: writing is possible right up to the limit, and not one byte past
  // it.
  EXPECT_EQ(std::filesystem::file_size(big), testsupport::FILE_SIZE_LIMIT);
  std::filesystem::remove(big);
}

TEST_F(E2e, HelpFitsAScreen) {
  const Outcome run = runDvdtest({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // rfind with position 0 can match only at the start, so the usage line has to come first.
  EXPECT_EQ(run.out.rfind("Usage: dvdtest", 0), 0u);
  EXPECT_LE(lines(run.out).size(), 24u);
}

}  // namespace
