#include "standin/core/options/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace standin {
namespace {

Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "dvdtest");
  Options options;
  parseOptions(static_cast<int>(args.size()), args.data(), &options);
  return options;
}

std::string orNull(const char* s) { return s != nullptr ? s : "(null)"; }

TEST(ParseOptions, NoArgumentsRunsOnTheBuiltInDisc) {
  const Options o = parse({});
  EXPECT_EQ(o.command, Command::Run);
  EXPECT_EQ(o.discPath, nullptr);
  EXPECT_EQ(o.faults.count, 0u);
  EXPECT_FALSE(o.trace);
  EXPECT_FALSE(o.stackFill);
  EXPECT_FALSE(o.expectMd5);
}

TEST(ParseOptions, StackFillIsAFlagOfARun) {
  const Options o = parse({"--stack-fill", "--trace"});
  EXPECT_EQ(o.command, Command::Run) << o.error;
  EXPECT_TRUE(o.stackFill);
  EXPECT_TRUE(o.trace);
}

TEST(ParseOptions, TakesEveryRunOption) {
  const Options o = parse({"--disc", "a.img", "--trace", "--fault",
                           "read@2=error", "--fault=heap=fail", "--expect-md5",
                           "C0AF631CB2EFB1C47E7BEEEB8D7A5B39"});
  EXPECT_EQ(o.command, Command::Run) << o.error;
  EXPECT_EQ(orNull(o.discPath), "a.img");
  EXPECT_TRUE(o.trace);
  ASSERT_EQ(o.faults.count, 2u);
  EXPECT_EQ(o.faults.faults[0].kind, FaultKind::Read);
  EXPECT_EQ(o.faults.faults[0].first, 2u);
  EXPECT_EQ(o.faults.faults[0].last, 2u);
  EXPECT_EQ(o.faults.faults[1].kind, FaultKind::Heap);
  EXPECT_TRUE(o.expectMd5);
  EXPECT_EQ(std::string(o.expectedMd5), "c0af631cb2efb1c47e7beeeb8d7a5b39");
}

TEST(ParseOptions, ValueMayFollowAnEqualsSign) {
  EXPECT_EQ(orNull(parse({"--disc=x=y.img"}).discPath), "x=y.img");
}

TEST(ParseOptions, HelpAndWriteDisc) {
  EXPECT_EQ(parse({"--help"}).command, Command::Help);
  EXPECT_EQ(parse({"--trace", "--help", "--frob"}).command, Command::Help);
  const Options w = parse({"--write-disc", "out.img"});
  EXPECT_EQ(w.command, Command::WriteDisc);
  EXPECT_EQ(orNull(w.writeDiscPath), "out.img");
}

TEST(ParseOptions, TimeoutInWholeSeconds) {
  EXPECT_EQ(parse({}).timeoutSeconds, 10u);
  EXPECT_FALSE(parse({}).timeoutGiven);
  const struct {
    const char* value;
    uint32_t seconds;
  } cases[] = {{"0", 0}, {"1", 1}, {"007", 7}, {"4294967295", 4294967295u}};
  for (const auto& c : cases) {
    const Options o = parse({"--timeout", c.value});
    EXPECT_EQ(o.command, Command::Run) << c.value << ": " << o.error;
    EXPECT_TRUE(o.timeoutGiven);
    EXPECT_EQ(o.timeoutSeconds, c.seconds) << c.value;
  }
  EXPECT_EQ(parse({"--timeout=3"}).timeoutSeconds, 3u);
}

TEST(ParseOptions, VersionShortHelpAndTheEndOfOptions) {
  EXPECT_EQ(parse({"--version"}).command, Command::Version);
  EXPECT_EQ(parse({"-h"}).command, Command::Help);
  EXPECT_EQ(parse({"--trace", "--version", "--frob"}).command,
            Command::Version);
  EXPECT_EQ(parse({"--trace", "--"}).command, Command::Run);
  // Standard input and output are "-", a value like any other.
  const Options o = parse({"--disc", "-", "--trace-file=t.log"});
  EXPECT_EQ(o.command, Command::Run) << o.error;
  EXPECT_EQ(orNull(o.discPath), "-");
  EXPECT_EQ(orNull(o.traceFilePath), "t.log");
  EXPECT_TRUE(o.trace) << "--trace-file is a trace";
  EXPECT_EQ(orNull(parse({"--write-disc", "-"}).writeDiscPath), "-");
  EXPECT_EQ(parse({}).traceFilePath, nullptr);
}

struct UsageCase {
  std::vector<const char*> args;
  const char* error;
};

TEST(ParseOptions, UsageErrorsSayWhatIsWrong) {
  std::vector<UsageCase> cases = {
      {{"--disc"}, "option '--disc' needs a value"},
      {{"--disc="}, "option '--disc' needs a value"},
      {{"--disc", "--trace"}, "option '--disc' needs a value"},
      {{"--fault"}, "option '--fault' needs a value"},
      {{"--expect-md5"}, "option '--expect-md5' needs a value"},
      {{"--write-disc"}, "option '--write-disc' needs a value"},
      {{"--frob"}, "unknown option '--frob'"},
      {{"-d", "x"}, "unknown option '-d'"},
      {{"--discs", "x"}, "unknown option '--discs'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--trace=yes"}, "option '--trace' takes no value"},
      {{"--help=me"}, "option '--help' takes no value"},
      {{"--stack-fill=1"}, "option '--stack-fill' takes no value"},
      {{"--write-disc", "a", "--stack-fill"},
       "--write-disc writes the built-in disc and takes no other option"},
      {{"--disc", "a", "--disc", "b"}, "option '--disc' given twice"},
      {{"--expect-md5", "0123"},
       "bad --expect-md5 '0123': expected 32 hex digits"},
      {{"--expect-md5", "c0af631cb2efb1c47e7beeeb8d7a5b390"},
       "bad --expect-md5 'c0af631cb2efb1c47e7beeeb8d7a5b390': expected 32 hex "
       "digits"},
      {{"--expect-md5", "g0af631cb2efb1c47e7beeeb8d7a5b39"},
       "bad --expect-md5 'g0af631cb2efb1c47e7beeeb8d7a5b39': expected 32 hex "
       "digits"},
      {{"--fault", "frob=fail"}, "bad fault 'frob=fail': unknown kind"},
      {{"--fault", "read@0=error"},
       "bad fault 'read@0=error': K must be a whole number from 1 to "
       "4294967295"},
      {{"--write-disc", "a", "--trace"},
       "--write-disc writes the built-in disc and takes no other option"},
      {{"--disc", "a", "--write-disc", "b"},
       "--write-disc writes the built-in disc and takes no other option"},
      {{"--frob", "--help"}, "unknown option '--frob'"},
      {{"--timeout"}, "option '--timeout' needs a value"},
      {{"--timeout", "1", "--timeout", "2"}, "option '--timeout' given twice"},
      {{"--write-disc", "a", "--timeout", "2"},
       "--write-disc writes the built-in disc and takes no other option"},
      {{"--", "--help"}, "unexpected argument '--help'"},
      {{"--", "--"}, "unexpected argument '--'"},
      {{"-h=1"}, "option '-h' takes no value"},
      {{"--version=2"}, "option '--version' takes no value"},
      {{"--trace-file"}, "option '--trace-file' needs a value"},
      {{"--trace-file", "a", "--trace-file", "b"},
       "option '--trace-file' given twice"},
      {{"--write-disc", "a", "--trace-file", "t"},
       "--write-disc writes the built-in disc and takes no other option"},
      // What the user typed is escaped: the error stays one line.
      {{"a\nb"}, "unexpected argument 'a\\nb'"},
      {{"--fault", "x\ny=fail"}, "bad fault 'x\\ny=fail': unknown kind"},
  };
  std::vector<const char*> tooMany;
  for (uint32_t i = 0; i <= MAX_FAULTS; ++i) {
    tooMany.push_back("--fault");
    tooMany.push_back("heap=fail");
  }
  cases.push_back({tooMany, "too many --fault options: at most 1024"});
  const std::vector<const char*> badTimeouts = {
      "-1", "1.5", "10s", "x", "4294967296", "99999999999999999999"};
  std::vector<std::string> timeoutErrors;
  timeoutErrors.reserve(badTimeouts.size());  // their c_str() must stay
  for (const char* bad : badTimeouts) {
    timeoutErrors.push_back(std::string("bad --timeout '") + bad +
                            "': expected whole seconds, 0 to 4294967295");
    cases.push_back({{"--timeout", bad}, timeoutErrors.back().c_str()});
  }
  for (const UsageCase& c : cases) {
    const Options o = parse(c.args);
    EXPECT_EQ(o.command, Command::Usage) << c.error;
    EXPECT_EQ(std::string(o.error), c.error);
  }
}

TEST(Usage, FitsAScreen) {
  std::istringstream text(USAGE_TEXT);
  std::string line;
  int lines = 0;
  while (std::getline(text, line)) {
    ++lines;
    EXPECT_LE(line.size(), 79u) << line;
  }
  EXPECT_LE(lines, 24);
  EXPECT_EQ(std::string(USAGE_TEXT).back(), '\n');
}

}  // namespace
}  // namespace standin
