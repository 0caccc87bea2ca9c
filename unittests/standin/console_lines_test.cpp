/*
 * Feeds console text to a line scanner in pieces of a chosen size and checks the facts it gathers:
 * identity lines, the digest, set-up failures and error lines. Each run starts the facts, feeds
 * the pieces in order and then ends them, and the tests look only at the finished facts. Small
 * pieces cut lines anywhere, so the scanner has to carry part of a line from one feed to the next.
 */
#include "standin/core/record/console_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace standin {
namespace {

// The console fed in pieces of `piece` bytes, as the program's requests
// and the emulator's pipe chunks split it.
ConsoleFacts factsOf(const std::string& console, size_t piece) {
  ConsoleFacts facts;
  consoleLinesStart(&facts);
  for (size_t at = 0; at < console.size(); at += piece) {
    const std::string part = console.substr(at, piece);
    consoleLinesFeed(&facts, part.data(), part.size());
  }
  consoleLinesEnd(&facts);
  return facts;
}

const std::string CLEAN =
    "(DVDLowInit) KRN_Open succeeded\n"
    "[callReset] Reset succeeded\n"
    "Calling ReadDiskId\n"
    "Disk ID address: 0x17418020\n"
    "Game name: (0x17418020) 'DTST'\n"
    "Company: '(0x17418024) SI'\n"
    "Game version: 3\n"
    "MD5 Sum: c0af631cb2efb1c47e7beeeb8d7a5b39\n"
    "(dvd_main) Exiting normally (PASSED)\n";

TEST(ConsoleLines, IdentityAndDigestWhateverTheSplit) {
  // One byte at a time cuts the lines everywhere, while 1000 is more than the whole text and feeds
  // it at once.
  for (const size_t piece : {1u, 3u, 15u, 1000u}) {
    SCOPED_TRACE(piece);
    const ConsoleFacts facts = factsOf(CLEAN, piece);
    EXPECT_STREQ(facts.identity[0], "Disk ID address: 0x17418020");
    EXPECT_STREQ(facts.identity[1], "Game name: (0x17418020) 'DTST'");
    EXPECT_STREQ(facts.identity[2], "Company: '(0x17418024) SI'");
    EXPECT_STREQ(facts.identity[3], "Game version: 3");
    for (const bool has : facts.hasIdentity) EXPECT_TRUE(has);
    EXPECT_TRUE(facts.hasDigest);
    EXPECT_STREQ(facts.digest, "c0af631cb2efb1c47e7beeeb8d7a5b39");
    EXPECT_FALSE(consoleShowsErrors(facts));
  }
}

struct ErrorCase {
  const char* console;
  bool setupFailed;
  uint32_t errorLines;
};

TEST(ConsoleLines, SetUpFailuresAndErrorLines) {
  const ErrorCase cases[] = {
      {"initTest failed\n", true, 0},
      {"initTest failed", true, 0},  // no newline: judged at the end
      {"ERROR - Read command had an error\n", false, 1},
      {"ERROR - Read command timed out\nERROR - Unknown callback value 0x55\n",
       false, 2},
      {"Receive error on replyQueue\n", false, 1},
      {"ERROR - Command had an error\ninitTest failed\n", true, 1},
      // Lines that only look alike.
      {"initTest failed twice\n", false, 0},
      {" ERROR - indented\n", false, 0},
      {"Receive error on replyQueue!\n", false, 0},
      {"Error: disk offset is not word aligned\n", false, 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.console);
    const ConsoleFacts facts = factsOf(c.console, 2);
    EXPECT_EQ(facts.setupFailed, c.setupFailed);
    EXPECT_EQ(facts.errorLines, c.errorLines);
    // Either sign is enough: a set-up failure with no error line still shows errors, and so does
    // an error line alone.
    EXPECT_EQ(consoleShowsErrors(facts), c.setupFailed || c.errorLines != 0);
  }
}

TEST(ConsoleLines, FirstIdentityLineCountsAndLongLinesAreCut) {
  const std::string longName(500, 'n');
  // The first name line is cut to CONSOLE_LINE_KEPT characters with its label counted in, and the
  // second must not replace it. The 33 letters are all hexadecimal digits, so length alone rules
  // that digest out.
  const ConsoleFacts facts = factsOf(
      "Game name: " + longName +
          "\nGame name: second\nMD5 Sum: " + std::string(33, 'a') + "\n",
      7);
  ASSERT_TRUE(facts.hasIdentity[1]);
  EXPECT_EQ(std::string(facts.identity[1]),
            ("Game name: " + longName).substr(0, CONSOLE_LINE_KEPT));
  EXPECT_FALSE(facts.hasIdentity[0]);
  EXPECT_FALSE(facts.hasDigest);  // 33 characters are no digest
}

}  // namespace
}  // namespace standin
