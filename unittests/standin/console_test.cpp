// The console requests, the watch for the digest line, and how a run's end
// becomes the runner's exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_harness.h"

namespace standin::testing {
namespace {

void write0(const char* text) {
  EXPECT_EQ(semihostingCall(SEMIHOSTING_SYS_WRITE0, word(text)), 0u);
}

// The trace is emptied before each case but the console is left to grow, so the last check shows
// that nothing was put between requests. Even empty text gives a trace line. The trace shows a
// carriage return as \x0d and bytes from 0x7f on in hexadecimal, while the console gets them raw.
TEST(Console, Write0PassesBytesUntranslatedAndTracesThemEscaped) {
  startKernel();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(dvd_main) Exit", "write0 \"(dvd_main) Exit\""},
      {"ASSED)\n", "write0 \"ASSED)\\n\""},
      {"a\tb\\c\"d", "write0 \"a\\tb\\\\c\\\"d\""},
      {"\x01\x1f \x7e\x7f\xff\r", "write0 \"\\x01\\x1f ~\\x7f\\xff\\x0d\""},
      {"", "write0 \"\""},
  };
  std::string console;
  for (const auto& [text, line] : cases) {
    recorded.trace.clear();
    write0(text.c_str());
    console += text;
    ASSERT_EQ(recorded.trace.size(), 1u);
    EXPECT_EQ(recorded.trace[0], line);
  }
  EXPECT_EQ(recorded.console, console);
}

// Only the trace is cut: it keeps 100 of the 300 characters and puts the dots outside the quotes,
// while the console gets all 300.
TEST(Console, LongRequestIsTracedCut) {
  startKernel();
  const std::string text(300, 'x');
  write0(text.c_str());
  EXPECT_EQ(recorded.trace[0], "write0 \"" + std::string(100, 'x') + "\"...");
  EXPECT_EQ(recorded.console, text);
}

// A write with a null text is answered like the other request here, and neither puts anything on
// the console.
TEST(Console, OtherRequestsAnswerMinusOne) {
  startKernel();
  EXPECT_EQ(semihostingCall(0x05, 0x1234), static_cast<uintptr_t>(-1));
  EXPECT_EQ(semihostingCall(SEMIHOSTING_SYS_WRITE0, 0),
            static_cast<uintptr_t>(-1));
  EXPECT_EQ(recorded.trace[0], "semihosting 0x05 word=0x1234 -> -1");
  EXPECT_TRUE(recorded.console.empty());
}

constexpr char DIGEST[] = "c0af631cb2efb1c47e7beeeb8d7a5b39";

// The program's digest line as it goes out: "MD5 Sum: ", sixteen pairs of
// digits, a line feed.
void writeDigestLine(const std::string& digest) {
  write0("MD5 Sum: ");
  // With the label and the line feed, the sixteen pairs make eighteen requests, so the watch has
  // to join a digest that no single request holds.
  for (size_t i = 0; i < digest.size(); i += 2) {
    write0(digest.substr(i, 2).c_str());
  }
  write0("\n");
}

// exitStatus is what the program gave and goes into the call; status is what the runner must
// return for it. They need not agree: exit(1) and exit(-7) both give 3.
struct EndCase {
  const char* what;
  RunEnd end;
  int32_t exitStatus;
  const char* expected;  // --expect-md5, or null
  std::vector<std::string> console;
  int status;
  std::vector<std::string> diagnostics;
};

// A stop in exit gives 3 even when the digest matches. The label counts only at the start of a
// line, so "x MD5 Sum: " leaves the digest missing. A digest line without its line feed still
// counts, as all 32 digits are there.
TEST(FinishRun, ExitStatusForEveryEnd) {
  // With 00 put before it, this makes a digest of full length that differs only in its first pair,
  // so the case is a mismatch and not a missing line.
  const std::string tail = std::string(DIGEST).substr(2);
  const std::vector<EndCase> cases = {
      {"ended", RunEnd::ThreadEnded, 0, nullptr, {}, 0, {}},
      {"ended, digest as expected",
       RunEnd::ThreadEnded,
       0,
       DIGEST,
       {"(dvd_main) x\n", "MD5 Sum: ", DIGEST, "\n", "done\n"},
       0,
       {}},
      {"ended, digest line unfinished",
       RunEnd::ThreadEnded,
       0,
       DIGEST,
       {"MD5 Sum: ", DIGEST},
       0,
       {}},
      {"ended, other digest",
       RunEnd::ThreadEnded,
       0,
       DIGEST,
       {"MD5 Sum: 00", tail, "\n"},
       1,
       {"MD5 Sum 00" + tail + " differs from the expected " + DIGEST}},
      {"ended, no digest line",
       RunEnd::ThreadEnded,
       0,
       DIGEST,
       {"initTest failed\n", "x MD5 Sum: ", DIGEST, "\n"},
       1,
       {std::string("no \"MD5 Sum: \" line on the console; expected ") +
        DIGEST}},
      {"stopped in exit",
       RunEnd::StoppedInExit,
       1,
       DIGEST,
       {"MD5 Sum: ", DIGEST, "\n"},
       3,
       {"the program stopped in exit(1); the runner ended its endless loop"}},
      {"stopped in exit(-7)",
       RunEnd::StoppedInExit,
       -7,
       nullptr,
       {},
       3,
       {"the program stopped in exit(-7); the runner ended its endless loop"}},
  };
  for (const EndCase& c : cases) {
    startKernel({}, {}, c.expected);
    for (const std::string& chunk : c.console) write0(chunk.c_str());
    EXPECT_EQ(finishRun(c.end, c.exitStatus, nullptr), c.status) << c.what;
    EXPECT_EQ(recorded.diagnostics, c.diagnostics) << c.what;
  }
}

TEST(FinishRun, DigestLineAsTheProgramWritesIt) {
  startKernel({}, {}, DIGEST);
  writeDigestLine(DIGEST);
  EXPECT_EQ(finishRun(RunEnd::ThreadEnded, 0, nullptr), 0);
  startKernel({}, {}, DIGEST);
  writeDigestLine("d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(finishRun(RunEnd::ThreadEnded, 0, nullptr), 1);
}

TEST(FinishRun, HangSaysWhy) {
  startKernel();
  uintptr_t storage[8], message;
  call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8});
  // Queue 0 is empty and no command is outstanding that could fill it, so the receive cannot end
  // and the kernel reports a hang.
  ASSERT_EQ(call(iop::KRN_OP_RECEIVE_MESSAGE, {0, word(&message), 0}).action,
            KernelAction::Hung);
  // With no reason given, the message tells of the wait the kernel knows about; a given reason
  // takes its place. The lines of both calls gather in one list.
  EXPECT_EQ(finishRun(RunEnd::Hung, 0, nullptr), 4);
  EXPECT_EQ(finishRun(RunEnd::Hung, 0, "no progress"), 4);
  const std::vector<std::string> expected = {
      "the program hung: it waits on message queue 0, which is empty, with no "
      "command outstanding; the runner stopped it",
      "the program hung: no progress; the runner stopped it"};
  EXPECT_EQ(recorded.diagnostics, expected);
}

// However the run ends, the faults that never fired are named in one
// warning line after every other, and the status stays as it was.
TEST(FinishRun, NamesTheFaultsThatNeverFired) {
  const std::string noDigest =
      std::string("no \"MD5 Sum: \" line on the console; expected ") + DIGEST;
  struct Case {
    RunEnd end;
    const char* expected;
    int status;
    std::vector<std::string> diagnostics;
  };
  const Case cases[] = {
      {RunEnd::ThreadEnded, nullptr, 0, {}},
      {RunEnd::ThreadEnded, DIGEST, 1, {noDigest}},
      {RunEnd::StoppedInExit,
       nullptr,
       3,
       {"the program stopped in exit(0); the runner ended its endless loop"}},
      {RunEnd::Hung,
       nullptr,
       4,
       {"the program hung: stuck; the runner stopped it"}},
  };
  for (const Case& c : cases) {
    // The queue fault fires; the others cannot in this run. The repeated
    // read@9 is named once, the malformed read took no fault.
    startKernel({"queue=fail", "read@9=error", "alloc@2=fail", "read@9=2",
                 "read@1=timeout", "open=5", "destroy=return"},
                {}, c.expected);
    // The calls settle which faults fire. The create fires queue=fail, the open fires open=5,
    // whose 5 is the descriptor used in the ioctl, and the destroy fires its own. A single alloc
    // never reaches alloc@2.
    uintptr_t storage[8];
    call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8});
    call(iop::KRN_OP_ALLOC, {0, 16});
    call(iop::KRN_OP_OPEN, {word("/dev/di"), 0});
    call(iop::KRN_OP_DESTROY_THREAD, {0, 0});
    const Command read(0xA8, {0, 1024, 0});
    EXPECT_EQ(status(call(iop::KRN_OP_IOCTL,
                          {5, 0xA8, word(read.bytes), 32, 0, 1024})),
              2)
        << "no output buffer: malformed";
    // Lines recorded during the calls above would otherwise mix with those finishRun writes.
    recorded.diagnostics.clear();
    // The reason is passed for every end but shows only in the hang's message.
    EXPECT_EQ(finishRun(c.end, 0, "stuck"), c.status);
    std::vector<std::string> expected = c.diagnostics;
    expected.emplace_back(
        "warning: faults 'read@9=error', 'alloc@2=fail', 'read@1=timeout' "
        "never fired");
    EXPECT_EQ(recorded.diagnostics, expected);
  }

  startKernel({"submit@4=refuse"});
  EXPECT_EQ(finishRun(RunEnd::ThreadEnded, 0, nullptr), 0);
  EXPECT_EQ(
      recorded.diagnostics,
      std::vector<std::string>{"warning: fault 'submit@4=refuse' never fired"});

  startKernel({"queue=fail"});
  uintptr_t storage[8];
  call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8});
  EXPECT_EQ(finishRun(RunEnd::ThreadEnded, 0, nullptr), 0);
  EXPECT_TRUE(recorded.diagnostics.empty()) << "every fault fired";
}

// A plan of hundreds of unfired faults still gives one line, cut with a
// count of those it leaves out.
TEST(FinishRun, ManyUnfiredFaultsInOneLine) {
  std::vector<std::string> specs;
  // The numbers from 5001 up are distinct, so none is merged as a repeat, and no read is made that
  // could fire one.
  for (uint32_t k = 1; k <= MAX_FAULTS; ++k) {
    specs.push_back("read@" + std::to_string(k + 5000) + "=error");
  }
  std::vector<const char*> texts;
  // The pointers are taken once the list is complete, as growing it could move the strings they
  // point to.
  for (const std::string& spec : specs) texts.push_back(spec.c_str());
  startKernel(texts);
  EXPECT_EQ(finishRun(RunEnd::ThreadEnded, 0, nullptr), 0);
  ASSERT_EQ(recorded.diagnostics.size(), 1u);
  const std::string& line = recorded.diagnostics[0];
  EXPECT_EQ(
      line.rfind("warning: faults 'read@5001=error', 'read@5002=error', ", 0),
      0u)
      << line;
  // Commas stand only between the listed names, so eleven commas would mean twelve named faults
  // and MAX_FAULTS less 12 in the ending.
  const size_t named =
      static_cast<size_t>(std::count(line.begin(), line.end(), ',') + 1);
  EXPECT_GT(named, 10u);
  EXPECT_LT(line.size(), 512u);
  const std::string ending =
      " and " + std::to_string(MAX_FAULTS - named) + " more never fired";
  ASSERT_GE(line.size(), ending.size());
  EXPECT_EQ(line.substr(line.size() - ending.size()), ending) << line;

  // The text is 7 + 600 + 1 = 608 characters, more than the 512 the line above stays under, so the
  // fault is counted and not named. The leading zeros are accepted, or startKernel would throw.
  const std::string huge = "read@9=" + std::string(600, '0') + "2";
  startKernel({huge.c_str()});
  EXPECT_EQ(finishRun(RunEnd::ThreadEnded, 0, nullptr), 0);
  EXPECT_EQ(recorded.diagnostics,
            std::vector<std::string>{
                "warning: 1 fault, too long to name here, never fired"});
}

TEST(ProgramExited, IsTraced) {
  startKernel();
  programExited(1);
  EXPECT_EQ(recorded.trace, std::vector<std::string>{"exit status=1"});
}

}  // namespace
}  // namespace standin::testing
