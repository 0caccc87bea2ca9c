// dvdtest from the outside with faults by disc position: the console and
// digest each plan implies, by OpenSSL over the disc written by the runner;
// the summary line; the seed; bad input; and the progress line, which only
// a terminal sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "unittests/support/files.h"
#include "unittests/support/md5_hex.h"
#include "unittests/support/subprocess.h"

namespace {

using testsupport::lines;
using testsupport::readFile;

using testsupport::md5Hex;
using Outcome = testsupport::ProcessOutcome;

// Puts the program's path in front of args and gives the run two minutes. Callers look at the exit
// status, standard output and standard error separately.
Outcome runDvdtest(const std::vector<std::string>& args) {
  std::vector<std::string> all = {DVDTEST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::runProcess(all, std::chrono::minutes(2));
}

// The range the program digests, restated here: 2048 blocks of 1024 bytes are 0x200000 bytes,
// which from 0x40000 end at 0x240000. A change to the program's range has to be made here too.
constexpr uint32_t RANGE_START = 0x40000;
constexpr uint32_t BLOCKS = 2048;
constexpr uint32_t BLOCK = 1024;

// These must match the read loop's own messages byte for byte, as whole consoles are compared.
const char* const ERROR_LINE = "ERROR - Read command had an error\n";
const char* const TIMEOUT_LINE = "ERROR - Read command timed out\n";

// Prepares one disc image and one fault-free console for the whole suite. The tests predict a
// faulty run from these two instead of storing expected digests.
class DiscFaultsE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = testsupport::scratchDir("positions");
    ASSERT_FALSE(dir.empty());
    const std::string disc = dir + "/disc.img";
    const Outcome written = runDvdtest({"--write-disc", disc});
    ASSERT_EQ(written.status, 0) << written.err;
    image = readFile(disc);
    // The image has to reach the end of the range, or expectedRun would cut short blocks from it
    // and predict a wrong digest.
    ASSERT_EQ(image.size(), 0x240000u);
    const Outcome clean = runDvdtest({});
    ASSERT_EQ(clean.status, 0);
    cleanConsole = clean.out;
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  // The console lines before the read loop's.
  static std::string setupLines() {
    // A fault-free run prints nothing from the read loop, so all that precedes the digest line is
    // set-up output.
    return cleanConsole.substr(0, cleanConsole.find("MD5 Sum: "));
  }

  // The console of a run whose blocks fail with the line `failure` gives
  // (null: read): a failed read leaves the buffer as it was. `digested`
  // gets the bytes the digest covers.
  static std::string expectedRun(
      const std::function<const char*(uint32_t block)>& failure,
      std::string* digested = nullptr) {
    std::string console = setupLines();
    // Starts as zeros because the program clears its block before the first read: if block 0
    // fails, 1024 zero bytes are digested for it.
    std::string buffer(BLOCK, '\0');
    std::string bytes;
    for (uint32_t i = 0; i < BLOCKS; ++i) {
      if (const char* line = failure(i)) {
        console += line;
      } else {
        // Only a good read replaces the buffer. When blocks 768 to 831 fail, block 767 is
        // therefore digested 65 times in a row, once for itself and 64 times for them.
        buffer = image.substr(RANGE_START + i * BLOCK, BLOCK);
      }
      bytes += buffer;
    }
    if (digested != nullptr) *digested = bytes;
    return console + "MD5 Sum: " + md5Hex(bytes) +
           "\n(dvd_main) Exiting normally (PASSED)\n";
  }

  static std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program is given its path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static inline std::string dir;
  static inline std::string image;
  static inline std::string cleanConsole;
};

// Rounds down to the block holding the offset: 0x100000 gives 0xC0000 / 0x400, block 768. An
// offset below RANGE_START would wrap round, as the arithmetic is unsigned.
uint32_t blockAt(uint32_t offset) { return (offset - RANGE_START) / BLOCK; }

// One fault plan and what it must lead to. The failure function names the console line for a
// block, or null for a good read, and summary is the whole of standard error, not a part of it.
struct PlanCase {
  const char* what;
  std::vector<std::string> args;  // "{map}" is the bad map below
  std::function<const char*(uint32_t block)> failure;
  std::string summary;  // on stderr
};

TEST_F(DiscFaultsE2e, PositionsGiveTheConsoleAndDigestTheyImply) {
  // After the position line, each line is a start, a size and a status. The three areas meet end
  // to end from 0x40000 to 0x240000, and only the one marked - is bad, so this map must act just
  // like the range 0x100000-0x110000.
  const std::string map = write("range.map",
                                "# ddrescue's format, as --map writes it\n"
                                "0x00240000     +               1\n"
                                "0x00040000  0x000C0000  +\n"
                                "0x00100000  0x00010000  -\n"
                                "0x00110000  0x00130000  +\n");
  const auto inRange = [](uint32_t b) {
    // The end is exclusive: blocks 768 to 831 fail, 64 in all, and block 832 is read.
    return b >= blockAt(0x100000) && b < blockAt(0x110000) ? ERROR_LINE
                                                           : nullptr;
  };
  const std::vector<PlanCase> cases = {
      {"a range",
       {"--fault", "read:0x100000-0x110000=error"},
       inRange,
       "dvdtest: 2048 blocks read, 64 failed (64 error), 64 injected; failed "
       "at 0x100000-0x110000\n"},
      {"the bad map of that range",
       {"--bad-map", map},
       inRange,
       "dvdtest: 2048 blocks read, 64 failed (64 error), 64 injected; failed "
       "at 0x100000-0x110000\n"},
      {"a range in decimal, unaligned, over two blocks",
       {"--fault", "read:1048577-1049601=timeout"},
       [](uint32_t b) {
         // The range is 0x100001 to 0x100401, so it takes in the last 1023 bytes of one block and
         // the first byte of the next. Touching a block fails all of it, which is why the summary
         // gives whole blocks up to 0x100800.
         return b == blockAt(0x100000) || b == blockAt(0x100400) ? TIMEOUT_LINE
                                                                 : nullptr;
       },
       "dvdtest: 2048 blocks read, 2 failed (2 timeout), 2 injected; failed "
       "at 0x100000-0x100800\n"},
      {"the first range given wins",
       {"--fault", "read:0x40400-0x40800=timeout", "--fault",
        "read:0x40000-0x41000=error"},
       [](uint32_t b) {
         // Block 1 lies in both ranges and takes the timeout, given first. Blocks 0, 2 and 3 are
         // only in the second range.
         return b == 1 ? TIMEOUT_LINE : b < 4 ? ERROR_LINE : nullptr;
       },
       "dvdtest: 2048 blocks read, 4 failed (3 error, 1 timeout), 4 "
       "injected; failed at 0x40000-0x41000\n"},
      {"a call-number fault before a range",
       {"--fault", "read@2=timeout", "--fault", "read:0x40000-0x40c00=error"},
       [](uint32_t b) {
         // Calls count from 1 and blocks from 0, so read@2 is block 1. The range covers blocks 0
         // to 2 and keeps the other two.
         return b == 1 ? TIMEOUT_LINE : b < 3 ? ERROR_LINE : nullptr;
       },
       "dvdtest: 2048 blocks read, 3 failed (2 error, 1 timeout), 3 "
       "injected; failed at 0x40000-0x40c00\n"},
      {"calls 3 to 5, by the kernel's count of reads",
       {"--fault", "read@3-5=error"},
       [](uint32_t b) { return b >= 2 && b <= 4 ? ERROR_LINE : nullptr; },
       "dvdtest: 2048 blocks read, 3 failed (3 error), 3 injected; failed "
       "at 0x40800-0x41400\n"},
      {"every 1000th call: reads 1000 and 2000",
       {"--fault", "read/1000=error"},
       [](uint32_t b) { return b == 999 || b == 1999 ? ERROR_LINE : nullptr; },
       "dvdtest: 2048 blocks read, 2 failed (2 error), 2 injected; failed "
       "at 0x139c00, 0x233c00\n"},
      {"schedules win their calls over a fault for every call",
       {"--fault", "read=timeout", "--fault", "read@3-5=error", "--fault",
        "read@4=2", "--fault", "read/1000=error"},
       [](uint32_t b) {
         // Calls 3, 4, 5, 1000 and 2000 give the five errors, call 4 by either of its faults since
         // 2 is the drive's error result. The other 2043 time out. No read succeeds, so the digest
         // is that of 2 MiB of zeros.
         return (b >= 2 && b <= 4) || b == 999 || b == 1999 ? ERROR_LINE
                                                            : TIMEOUT_LINE;
       },
       "dvdtest: 2048 blocks read, 2048 failed (5 error, 2043 timeout), 2048 "
       "injected; failed at 0x40000-0x240000\n"},
      {"every 3000th call: past the reads, which is said",
       {"--fault", "read/3000=error"},
       [](uint32_t) { return nullptr; },
       "dvdtest: warning: fault 'read/3000=error' never fired\n"},
      {"a range past the range read: it answered nothing, which is said",
       {"--fault", "read:0x240000-0x250000=error"},
       [](uint32_t) { return nullptr; },
       "dvdtest: warning: fault 'read:0x240000-0x250000=error' never fired\n"},
  };
  for (const PlanCase& c : cases) {
    const Outcome run = runDvdtest(c.args);
    // Failed reads do not change the exit status: the program prints them, goes on and ends
    // normally.
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.out, expectedRun(c.failure)) << c.what;
    EXPECT_EQ(run.err, c.summary) << c.what;
  }
}

// The reads the trace shows answered 16 (timeout), by block.
std::set<uint32_t> timedOutBlocks(const std::string& trace) {
  std::set<uint32_t> blocks;
  // Matches only commands with the read's code, 0xa8, so the set-up commands in the trace do not
  // shift the block numbers.
  const std::regex read(R"(^ioctl-async 0xa8 .* result=(\d+))");
  uint32_t index = 0;
  for (const std::string& line : lines(trace)) {
    std::smatch m;
    if (!std::regex_search(line, m, read)) continue;
    if (m[1] == "16") blocks.insert(index);
    // Counts good reads as well, which keeps index equal to the block number.
    ++index;
  }
  // A missed or extra read would put every later block number out, so the count is checked before
  // the set is used.
  EXPECT_EQ(index, BLOCKS);
  return blocks;
}

TEST_F(DiscFaultsE2e, ChanceIsTheSameRunForTheSameSeed) {
  const std::vector<std::string> args = {"--fault", "read%10=timeout", "--seed",
                                         "7", "--trace"};
  const Outcome first = runDvdtest(args);
  const Outcome second = runDvdtest(args);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, second.out);
  // The trace too, byte for byte (the buffer on the stack is named).
  EXPECT_TRUE(first.err == second.err) << "the traces differ";
  // The trace tells which blocks timed out, and the console and digest are then predicted from
  // that set, so the two outputs are checked against each other.
  const std::set<uint32_t> failed = timedOutBlocks(first.err);
  // Ten percent of 2048 is about 205, and a standard deviation is about 14, so the limits lie some
  // four deviations to either side.
  EXPECT_GT(failed.size(), 150u);
  EXPECT_LT(failed.size(), 260u);
  EXPECT_EQ(first.out, expectedRun([&](uint32_t b) {
              return failed.count(b) != 0 ? TIMEOUT_LINE : nullptr;
            }));
  const std::string summary = lines(first.err).back();
  // An rfind at position 0 tests for a prefix. The list of positions that follows is left
  // unchecked.
  EXPECT_EQ(summary.rfind("dvdtest: 2048 blocks read, " +
                              std::to_string(failed.size()) + " failed (" +
                              std::to_string(failed.size()) + " timeout), " +
                              std::to_string(failed.size()) + " injected",
                          0),
            0u)
      << summary;

  const Outcome other =
      runDvdtest({"--fault", "read%10=timeout", "--seed", "8", "--trace"});
  EXPECT_NE(timedOutBlocks(other.err), failed);
}

// Faults by disc position that answered no read are named in the warning
// line, after the kernel's own, as faults by call number are.
TEST_F(DiscFaultsE2e, FaultsThatAnsweredNoReadAreNamed) {
  // Only the second fault can fire, on block 0. The others lie past the last block or past call
  // 2048. Giving a seed keeps the seed line out of standard error.
  const Outcome run = runDvdtest({"--fault", "read:0x300000-0x310000=error",
                                  "--fault", "read:0x40000-0x40400=timeout",
                                  "--fault", "read@9000=corrupt", "--fault",
                                  "read@5000=error", "--seed", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines(run.err).back(),
            "dvdtest: warning: faults 'read@5000=error', "
            "'read:0x300000-0x310000=error', 'read@9000=corrupt' never fired");
}

TEST_F(DiscFaultsE2e, TheSeedInUseIsSaidWhenNoneIsGiven) {
  const Outcome run = runDvdtest({"--fault", "read%3=error"});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> err = lines(run.err);
  // The seed line comes first and the summary second; nothing else may appear.
  ASSERT_EQ(err.size(), 2u) << run.err;
  std::smatch m;
  const std::regex said(
      R"(^dvdtest: random faults use seed (\d+); --seed (\d+) repeats this run$)");
  ASSERT_TRUE(std::regex_match(err[0], m, said)) << err[0];
  EXPECT_EQ(m[1], m[2]);
  // Runs again with the seed just printed: the console must repeat, and standard error must hold
  // the summary alone.
  const Outcome again =
      runDvdtest({"--fault", "read%3=error", "--seed", m[1].str()});
  EXPECT_EQ(again.out, run.out);
  EXPECT_EQ(again.err, err[1] + "\n");
  // No line without a plan that draws, or with a seed given.
  EXPECT_EQ(runDvdtest({"--seed", "1"}).err, "");
  // This range touches no block that is read, so a warning is expected here and only the absence
  // of the word seed can be tested.
  EXPECT_EQ(runDvdtest({"--fault", "read:0-1=error"}).err.find("seed"),
            std::string::npos);
}

// The one bit of block `block` that, flipped, gives `digest`; -1 for none.
int flippedBit(const std::string& bytes, uint32_t block,
               const std::string& digest) {
  // Everything before the block is hashed once into prefix, and each of the 8192 candidates starts
  // from a copy of that state. Hashing the whole range for each candidate would be far slower.
  EVP_MD_CTX* prefix = EVP_MD_CTX_new();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(prefix, EVP_md5(), nullptr);
  EVP_DigestUpdate(prefix, bytes.data(), block * BLOCK);
  const std::string suffix = bytes.substr((block + 1) * BLOCK);
  int found = -1;
  for (uint32_t bit = 0; bit < BLOCK * 8 && found < 0; ++bit) {
    std::string changed = bytes.substr(block * BLOCK, BLOCK);
    // Bits are numbered from the least significant bit of byte 0, so bit 13 is bit 5 of byte 1.
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
    // Replaces whatever the last candidate left in ctx, which had been finalized and could not
    // take more data.
    EVP_MD_CTX_copy_ex(ctx, prefix);
    EVP_DigestUpdate(ctx, changed.data(), changed.size());
    EVP_DigestUpdate(ctx, suffix.data(), suffix.size());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, out, &size);
    if (testsupport::hexOf(out, size) == digest) found = static_cast<int>(bit);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_CTX_free(prefix);
  return found;
}

TEST_F(DiscFaultsE2e, CorruptChangesTheDigestByOneBitWithoutAnErrorLine) {
  std::string bytes;
  // With no failures this gives the clean console, and bytes receives the 2 MiB that its digest
  // covers.
  const std::string clean =
      expectedRun([](uint32_t) { return nullptr; }, &bytes);
  const std::string cleanDigest = md5Hex(bytes);
  std::set<int> bits;
  for (const char* seed : {"1", "2", "3"}) {
    // The range is exactly the last block, 2047, so flippedBit has nothing to hash after it.
    const Outcome run = runDvdtest(
        {"--fault", "read:0x23fc00-0x240000=corrupt", "--seed", seed});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "dvdtest: 2048 blocks read, 0 failed, 1 corrupt, 1 injected; "
              "corrupt at 0x23fc00\n");
    const size_t at = run.out.find("MD5 Sum: ");
    ASSERT_NE(at, std::string::npos);
    // The prefix is 9 characters long and the digest 32 hex digits.
    const std::string digest = run.out.substr(at + 9, 32);
    EXPECT_NE(digest, cleanDigest);
    // Only the digest differs from the clean console.
    std::string expected = clean;
    expected.replace(expected.find(cleanDigest), 32, digest);
    EXPECT_EQ(run.out, expected);
    const int bit = flippedBit(bytes, BLOCKS - 1, digest);
    EXPECT_GE(bit, 0) << "no single flipped bit explains " << digest;
    bits.insert(bit);
    // --expect-md5 catches it.
    const Outcome expecting =
        runDvdtest({"--fault", "read:0x23fc00-0x240000=corrupt", "--seed", seed,
                    "--expect-md5", cleanDigest});
    // A digest that does not match gives status 1, apart from the 2 that bad input gives.
    EXPECT_EQ(expecting.status, 1);
  }
  // Asks for two different bits among the three seeds, not three, because two seeds may happen to
  // pick the same one.
  EXPECT_GT(bits.size(), 1u) << "the seed picks the bit";
}

TEST_F(DiscFaultsE2e, SlowReadsAnswerAsTheDriveDoesAfterTheirTime) {
  // A steady clock, so that a change of the system time cannot shorten or lengthen the measured
  // wait.
  const auto started = std::chrono::steady_clock::now();
  const Outcome run = runDvdtest({"--fault", "read@7=slow:300"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, cleanConsole);
  // A slow read counts as injected but not as failed, and its data arrives intact, so the console
  // is the clean one.
  EXPECT_EQ(run.err, "dvdtest: 2048 blocks read, 0 failed, 1 injected\n");
  // A lower bound only: the drive waited at least that long.
  EXPECT_GE(took, std::chrono::milliseconds(300));
}

// The line is kept without the leading program name and the final line feed, which the check adds.
struct BadInput {
  std::vector<std::string> args;
  std::string line;
};

TEST_F(DiscFaultsE2e, BadInputIsOneLineAndStatusTwo) {
  const std::string overlapping =
      write("overlapping.map", "0x0 + 1\n0x0 0x100000 +\n0x80000 0x1000 -\n");
  const std::vector<BadInput> cases = {
      {{"--fault", "read:0x20-0x10=error"},
       "bad fault 'read:0x20-0x10=error': END must be above START (see "
       "dvdtest --help)"},
      {{"--fault", "read%50=error", "--fault", "read%51=timeout"},
       "bad fault 'read%51=timeout': the read%P faults add up to more than "
       "100% (see dvdtest --help)"},
      {{"--fault", "read:0-1=slow:1s"},
       "bad fault 'read:0-1=slow:1s': slow:MS takes a whole number of "
       "milliseconds from 0 to 60000 (see dvdtest --help)"},
      {{"--fault", "read@1=corrupted"},
       "bad fault 'read@1=corrupted': R must be timeout, error or a number "
       "from 0 to 4294967295 (see dvdtest --help)"},
      {{"--seed", "1e9"},
       "bad --seed '1e9': expected a whole number from 0 to "
       "18446744073709551615 (see dvdtest --help)"},
      {{"--bad-map", dir + "/none.map"},
       "cannot open bad map '" + dir + "/none.map': No such file or directory"},
      {{"--bad-map", overlapping},
       "bad --bad-map '" + overlapping +
           "': line 3: the area overlaps the one before"},
  };
  for (const BadInput& c : cases) {
    const Outcome run = runDvdtest(c.args);
    EXPECT_EQ(run.status, 2) << c.line;
    // An empty standard output shows that the input was refused before the test program printed
    // anything.
    EXPECT_EQ(run.out, "") << c.line;
    EXPECT_EQ(run.err, "dvdtest: " + c.line + "\n");
  }
}

// dvdtest ARGS... with standard error on a pseudo-terminal: all the
// terminal got.
std::string runOnTerminal(const std::vector<std::string>& args) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  // Both calls have to succeed before the other end of the terminal can be opened.
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  std::vector<std::string> all = {DVDTEST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of all, so that vector must not change between here and
  // execv. The list ends with a null, as execv requires.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int tty = open(slave.c_str(), O_RDWR);
    const int null = open("/dev/null", O_WRONLY);
    // The limit survives execv and so bounds any file the program writes.
    const rlimit limit{testsupport::FILE_SIZE_LIMIT,
                       testsupport::FILE_SIZE_LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Leaves with _exit so that the child does not run the test process's exit handlers or flush
    // its copied buffers. Status 99 means that this set-up failed, and 98 below that execv did.
    if (tty < 0 || null < 0 || dup2(null, 1) < 0 || dup2(tty, 2) < 0) _exit(99);
    close(master);
    execv(argv[0], argv.data());
    _exit(98);
  }
  std::string seen;
  char buffer[4096];
  // Reads to the end before waiting for the child: a child blocked on a full terminal buffer would
  // never exit if waitpid came first.
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    seen.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return seen;
}

TEST_F(DiscFaultsE2e, ProgressOnlyOnATerminalAndClearedAtTheEnd) {
  // Half a second of slow reads: the line is drawn a few times.
  const std::vector<std::string> args = {
      "--fault", "read:0x100000-0x180000=slow:1", "--fault", "read@1800=error"};
  // The slow range is 512 blocks, which with the one error makes 513 injected. Call 1800 is block
  // 1799, at 0x40000 + 1799 * 1024 = 0x201c00.
  const std::string summary =
      "dvdtest: 2048 blocks read, 1 failed (1 error), 513 injected; failed at "
      "0x201c00";
  const std::string seen = runOnTerminal(args);
  // Each drawing starts with a carriage return and ends by erasing the rest of the line, so it
  // replaces the one before. The rate is optional.
  const std::regex progress(
      "\rdvdtest: (\\d+) of 2048 blocks \\((\\d+)%\\), (\\d+) failed"
      "(, [0-9.]+ [KM]iB/s)?\x1b\\[K");
  std::vector<int> done;
  for (std::sregex_iterator it(seen.begin(), seen.end(), progress), end;
       it != end; ++it) {
    done.push_back(std::stoi((*it)[1]));
    // The percentage is rounded down: 2047 blocks still show 99.
    EXPECT_EQ(std::stoi((*it)[2]), done.back() * 100 / 2048);
  }
  EXPECT_GE(done.size(), 2u) << seen;
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  // Nothing but the progress lines, the clearing and the summary (the
  // terminal shows a line feed as CR LF).
  EXPECT_EQ(std::regex_replace(seen, progress, ""),
            "\r\x1b[K" + summary + "\r\n");

  // With the same faults but standard error on a pipe, the summary is all that is written.
  const Outcome piped = runDvdtest(args);
  EXPECT_EQ(piped.err, summary + "\n");
}

}  // namespace
