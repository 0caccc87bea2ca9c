/*
 * Runs the command-line parser on whole argument lists and holds the option table, the help text
 * and the manual page to one another. The parser tests go through parse(), which supplies the
 * program name, and then read the command, the fields and the error text that come back. The table
 * tests walk OPTION_TABLE, build the arguments for each row with argumentsOf() and compare the
 * outcome with that row's own columns, so a new row is tested without writing a case for it. The
 * manual tests build the expected roff lines from the same rows and compare them with
 * man/dvdtest.1 in the source directory. Nothing is shared between tests but constants.
 */
#include "standin/core/options/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin/core/options/option_table.h"

namespace standin {
namespace {

// Takes the list by value because the program name has to go in front, where argv[0] stands, and
// the caller's list must stay as it is. The paths in the result are plain pointers which nothing
// here keeps alive, so a caller has to hold on to its strings for as long as it reads them. String
// literals need no such care.
Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "dvdtest");
  Options options;
  parseOptions(static_cast<int>(args.size()), args.data(), &options);
  return options;
}

// Building a std::string from a null pointer is undefined, and a path that was not given is null.
// The substitute text turns that into an ordinary failed comparison with a readable message.
std::string orNull(const char* s) { return s != nullptr ? s : "(null)"; }

// With an empty list the parser sees only the program name. A null discPath is how the built-in
// disc shows in the result.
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
  // When a list is refused, the parser's own message is printed with the failure, which tells more
  // than the differing command.
  EXPECT_EQ(o.command, Command::Run) << o.error;
  EXPECT_TRUE(o.stackFill);
  EXPECT_TRUE(o.trace);
}

TEST(ParseOptions, TakesEveryRunOption) {
  // Mixes both ways to give a value, the next word and the part after an equals sign, and repeats
  // --fault, whose plans are kept in the order given.
  const Options o = parse({"--disc", "a.img", "--trace", "--fault",
                           "read@2=error", "--fault=heap=fail", "--expect-md5",
                           "C0AF631CB2EFB1C47E7BEEEB8D7A5B39"});
  EXPECT_EQ(o.command, Command::Run) << o.error;
  EXPECT_EQ(orNull(o.discPath), "a.img");
  EXPECT_TRUE(o.trace);
  ASSERT_EQ(o.faults.count, 2u);
  EXPECT_EQ(o.faults.faults[0].kind, FaultKind::Read);
  // A plan for one call is a range of length one: "read@2=error" gives first 2 and last 2.
  EXPECT_EQ(o.faults.faults[0].first, 2u);
  EXPECT_EQ(o.faults.faults[0].last, 2u);
  EXPECT_EQ(o.faults.faults[1].kind, FaultKind::Heap);
  EXPECT_TRUE(o.expectMd5);
  // The digest was typed in capitals and is kept in small letters, so either case is accepted and
  // only one form is stored.
  EXPECT_EQ(std::string(o.expectedMd5), "c0af631cb2efb1c47e7beeeb8d7a5b39");
}

// Only the first equals sign separates name and value: "--disc=x=y.img" is split into "--disc" and
// "x=y.img".
TEST(ParseOptions, ValueMayFollowAnEqualsSign) {
  EXPECT_EQ(orNull(parse({"--disc=x=y.img"}).discPath), "x=y.img");
}

TEST(ParseOptions, HelpAndWriteDisc) {
  EXPECT_EQ(parse({"--help"}).command, Command::Help);
  // --help ends the parse where it stands, so the unknown --frob after it is not reported. With
  // the two the other way round --frob is an error, as the table of usage errors below has it.
  EXPECT_EQ(parse({"--trace", "--help", "--frob"}).command, Command::Help);
  const Options w = parse({"--write-disc", "out.img"});
  EXPECT_EQ(w.command, Command::WriteDisc);
  EXPECT_EQ(orNull(w.writeDiscPath), "out.img");
}

TEST(ParseOptions, TimeoutInWholeSeconds) {
  EXPECT_EQ(parse({}).timeoutSeconds, 10u);
  // timeoutGiven tells a default of 10 from a 10 that the user typed, which timeoutSeconds alone
  // cannot.
  EXPECT_FALSE(parse({}).timeoutGiven);
  const struct {
    const char* value;
    uint32_t seconds;
  } cases[] = {{"0", 0}, {"1", 1}, {"007", 7}, {"4294967295", 4294967295u}};
  // Zero is a valid value, leading zeros are allowed ("007" is 7), and 4294967295 is the largest
  // number that fits uint32_t. The next one up, 4294967296, is among the refused values further
  // down.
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
  // A "--" with nothing behind it is fine. With something behind it, even "--help" counts as an
  // argument and is refused, as the usage errors below show.
  EXPECT_EQ(parse({"--trace", "--"}).command, Command::Run);
  // Standard input and output are "-", a value like any other.
  const Options o = parse({"--disc", "-", "--trace-file=t.log"});
  EXPECT_EQ(o.command, Command::Run) << o.error;
  EXPECT_EQ(orNull(o.discPath), "-");
  EXPECT_EQ(orNull(o.traceFilePath), "t.log");
  // Naming a trace file is enough to switch the trace on; --trace itself is not in this list.
  EXPECT_TRUE(o.trace) << "--trace-file is a trace";
  EXPECT_EQ(orNull(parse({"--write-disc", "-"}).writeDiscPath), "-");
  EXPECT_EQ(parse({}).traceFilePath, nullptr);
}

// One refused argument list and the exact message it must give. Both members only borrow their
// characters, so these must be literals or strings that outlive the list of cases.
struct UsageCase {
  std::vector<const char*> args;
  const char* error;
};

TEST(ParseOptions, UsageErrorsSayWhatIsWrong) {
  // The messages are compared whole, so a change of wording in the parser needs the same change
  // here. A word that looks like an option is not taken as a value ("--disc --trace" lacks one),
  // though "-" is. Where one list holds several mistakes, the expected text also fixes which of
  // them is reported.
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
      {{"--sweep", "read", "--fault", "read@2=error"},
       "--sweep gives each point's run its one fault; only --disc, "
       "--timeout, --bad-map, --stack-fill, --expect-md5, --fail-on-errors, "
       "--points, --report, --junit and --jobs with it"},
      {{"--sweep=all", "--disc", "-"},
       "--sweep runs the disc in many copies; no --disc - with it"},
      {{"--points", "p"}, "--points goes with --sweep"},
      {{"--sweep", "all", "-j", "0"},
       "bad --jobs '0': expected a whole number from 1 to 64"},
      {{"--replay", "r", "--seed", "1"},
       "--replay takes the run's options from the report; only --disc, "
       "--map, --report, --picture, --junit, --trace, --trace-file and "
       "--stack-fill "
       "with it"},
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
  // The loop runs from 0 up to and including MAX_FAULTS, which makes one --fault more than the
  // limit: 1025 pairs of words for a limit of 1024. Each plan is valid by itself, so only their
  // number can be the error.
  std::vector<const char*> tooMany;
  for (uint32_t i = 0; i <= MAX_FAULTS; ++i) {
    tooMany.push_back("--fault");
    tooMany.push_back("heap=fail");
  }
  // The limit is spelled out in this text, so changing MAX_FAULTS means changing it here too.
  cases.push_back({tooMany, "too many --fault options: at most 1024"});
  // Besides signs, fractions, units and letters there are two overflows: 4294967296 is 2^32, which
  // would wrap to 0 in 32 bits, and the twenty nines are too large even for 64 bits.
  const std::vector<const char*> badTimeouts = {
      "-1", "1.5", "10s", "x", "4294967296", "99999999999999999999"};
  std::vector<std::string> timeoutErrors;
  timeoutErrors.reserve(badTimeouts.size());  // their c_str() must stay
  for (const char* bad : badTimeouts) {
    timeoutErrors.push_back(std::string("bad --timeout '") + bad +
                            "': expected whole seconds, 0 to 4294967295");
    cases.push_back({{"--timeout", bad}, timeoutErrors.back().c_str()});
  }
  // Runs after all cases are added, the built ones included. Both the command and the text are
  // checked, since a message alone would not show that the run is refused.
  for (const UsageCase& c : cases) {
    const Options o = parse(c.args);
    EXPECT_EQ(o.command, Command::Usage) << c.error;
    EXPECT_EQ(std::string(o.error), c.error);
  }
}

// Keeps the help within a terminal of 80 columns and 24 lines, with one column to spare. A new
// option therefore has to find room in the lines there are.
TEST(Usage, FitsAScreen) {
  std::istringstream text(USAGE_TEXT);
  std::string line;
  int lines = 0;
  while (std::getline(text, line)) {
    ++lines;
    EXPECT_LE(line.size(), 79u) << line;
  }
  EXPECT_LE(lines, 24);
  // std::getline gives the same lines with or without a newline at the end of the text, so the
  // last character is checked by itself.
  EXPECT_EQ(std::string(USAGE_TEXT).back(), '\n');
}

// The --help text, made from the option table.
constexpr const char HOST_USAGE[] =
    "Usage: dvdtest [OPTION]...\n"
    "  --disc FILE        serve this image instead of the built-in (-: stdin)\n"
    "  --write-disc FILE  write the built-in disc to FILE (- stdout) whole; "
    "exit\n"
    "  --fault SPEC       make a kernel call or drive command fail; "
    "repeatable\n"
    "  --trace, --trace-file FILE  log to stderr/FILE;  --stack-fill  exact "
    "stack\n"
    "  --expect-md5 HEX, --expect-map FILE, --expect-console FILE  1 if they "
    "differ\n"
    "  --timeout SECONDS  end a program running so long without a call (10; 0: "
    "off)\n"
    "  --seed N           seed of read%P and corrupt faults (default: the "
    "clock)\n"
    "  --bad-map FILE     fail the reads of a ddrescue mapfile's bad areas\n"
    "  --map FILE, --report FILE, --picture FILE, --junit FILE  write the run "
    "as a\n"
    "                     ddrescue mapfile, JSON report, SVG read map, JUnit "
    "XML\n"
    "  --check LIST       md5sum -c for disc images;  -j, --jobs N  N runs at "
    "a time\n"
    "  --quiet, --status, --strict, --ignore-missing, -w, --warn  as md5sum "
    "-c\n"
    "  --fail-on-errors, --slow-ms MS, --max-errors N, --max-slow N  see 5\n"
    "  --sweep KINDS, --points FILE, --shrink, --shrink-status N  sweep/shrink "
    "plans\n"
    "  --replay REPORT    rerun a report;  -h, --help, --version  "
    "help/version; exit\n"
    "SPEC: open=N queue=fail heap=fail destroy=return alloc[@K]=fail "
    "free[@K]=fail\n"
    "  receive[@K]=fail submit[@K]=refuse reset[@K]=R cmd86[@K]=R "
    "diskid[@K]=R\n"
    "  read[@K]=R partition[@K]=R read:START-END=A read%P=A  A: R, corrupt, "
    "slow:MS\n"
    "  @K: K-th call, @K-L: K to L, /N: every N-th;  R: timeout, error or a "
    "number\n"
    "Exit status: 0 thread ended, 1 --expect-* failed, 2 usage/file error, 3 "
    "stopped\n"
    "in exit, 4 hung, 5 --fail-on-errors/--max-*, 6 stdout failed, 7 runner "
    "failed,\n"
    "8 narrow store, 9 faulted, 10 replay differs, 11 sweep found hangs, 12 "
    "not to\n"
    "shrink, 141 stdout gone (quiet). Of several: first of 10 7 141 6 8 9 4 3 "
    "2 5 1.\n";

// Pins the generated text to the literal above, so a changed table row shows up as a changed help.
// The "- 1" leaves out the literal's terminating zero. The first comparison covers only as much of
// USAGE_TEXT as the literal is long. A null program name must give the same text as "dvdtest".
TEST(Usage, HostTextIsMadeFromTheTableAsItWas) {
  const std::string text = USAGE_TEXT;
  EXPECT_EQ(text.substr(0, sizeof HOST_USAGE - 1), HOST_USAGE);
  EXPECT_EQ(std::string(usageText("dvdtest")), text);
  EXPECT_EQ(std::string(usageText(nullptr)), text);
}

// The emulator's help may differ from the host's in its first line only: from the second line on,
// the two texts must be equal.
TEST(Usage, EmulatorTextNamesItselfAndGdb) {
  const std::string host = USAGE_TEXT;
  const std::string emu = usageText("dvdtest-emu");
  EXPECT_EQ(emu, EMULATOR_USAGE_TEXT);
  // The "+ 1" keeps the newline in the first line, so that cutting off first.size() characters
  // leaves exactly what follows it, as the same "+ 1" does for the host's text.
  const std::string first = emu.substr(0, emu.find('\n') + 1);
  EXPECT_TRUE(first.starts_with(
      "Usage: dvdtest-emu [--gdb PORT] [--coverage FILE] [OPTION]..."))
      << first;
  EXPECT_EQ(emu.substr(first.size()), host.substr(host.find('\n') + 1));
  std::istringstream lines(emu);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 79u) << line;
}

// A value each kind of option takes.
std::string sampleValue(const OptionRow& row) {
  // The keys are the value words as the table prints them in the help, and each sample must be one
  // the parser accepts, such as 32 hex digits for HEX.
  const std::map<std::string, std::string> samples = {
      {"FILE", "f"},
      {"SPEC", "read@2=error"},
      {"HEX", "c0af631cb2efb1c47e7beeeb8d7a5b39"},
      {"SECONDS", "3"},
      {"N", "7"},
      {"LIST", "l"},
      {"PORT", "1234"},
      {"MS", "20"},
      {"REPORT", "r.json"},
      {"KINDS", "cmd86"}};
  // at() throws for a word that has no sample, so a row with a new kind of value fails its tests
  // until a sample is added above. An operator[] would pass an empty value on instead.
  return samples.at(row.value);
}

// Gives one word for a flag and two for an option with a value, such as "--timeout" and "3". The
// short names are not tried by this way.
std::vector<std::string> argumentsOf(const OptionRow& row) {
  if (row.value == nullptr) return {row.longName};
  return {row.longName, sampleValue(row)};
}

// The pointers lead into the strings of args, which may be a temporary that is gone by the next
// statement. So the callers look only at the command and the error of the result, not at its
// paths.
Options parseStrings(const std::vector<std::string>& args) {
  std::vector<const char*> pointers;
  pointers.reserve(args.size());
  for (const std::string& a : args) pointers.push_back(a.c_str());
  return parse(pointers);
}

// Each row must appear as name and value word, such as "--disc FILE", and with its help text. A
// row without a help text has its synopsis looked for a second time, which adds nothing.
TEST(OptionTable, EveryOptionIsInTheHelpOfItsRunner) {
  for (const OptionRow& row : OPTION_TABLE) {
    std::string synopsis = row.longName;
    if (row.value != nullptr) synopsis += std::string(" ") + row.value;
    // The emulator's own rows are not in the host's help, so they are looked for in the
    // emulator's.
    const std::string help =
        row.emulatorOnly ? EMULATOR_USAGE_TEXT : USAGE_TEXT;
    EXPECT_NE(help.find(synopsis), std::string::npos) << synopsis;
    EXPECT_NE(help.find(row.help != nullptr ? row.help : synopsis),
              std::string::npos)
        << synopsis;
  }
}

TEST(OptionTable, GivenTwiceAsTheRowSays) {
  for (const OptionRow& row : OPTION_TABLE) {
    // The parser under test does not know the emulator's options, and an option that ends the
    // parse leaves its second copy unread, so neither kind can be tested for repetition.
    if (row.emulatorOnly || row.repeat == Repeat::Ends) continue;
    std::vector<std::string> args = argumentsOf(row);
    if (row.name == OptionName::Fault) args.back() = "heap=fail";
    // The copy is needed because a vector must not be given a range of its own elements to insert.
    // Two words become four: "--timeout 3 --timeout 3".
    const std::vector<std::string> once = args;
    args.insert(args.end(), once.begin(), once.end());
    // md5sum -c's own options are given where they mean something.
    if (row.underCheck == UnderCheck::Own) {
      // Put in front only after the doubling, so that --check itself stands once. Without it the
      // parser would refuse these options for lacking --check, which would hide the message about
      // the repetition.
      args.insert(args.begin(), {"--check", "l"});
    }
    // --shrink's own, with a plan to shrink.
    if (row.name == OptionName::Shrink ||
        row.name == OptionName::ShrinkStatus) {
      // For --shrink itself this makes three in all, which is still "given twice". For
      // --shrink-status it supplies the --shrink and the fault plan it depends on.
      args.insert(args.begin(), {"--shrink", "--fault", "alloc@1=fail"});
    }
    const Options o = parseStrings(args);
    // An option that may stand once must give exactly this message. For the others it is enough
    // that the list is not refused.
    if (row.repeat == Repeat::Once) {
      EXPECT_EQ(o.command, Command::Usage) << row.longName;
      EXPECT_EQ(std::string(o.error),
                std::string("option '") + row.longName + "' given twice");
    } else {
      EXPECT_NE(o.command, Command::Usage) << row.longName << ": " << o.error;
    }
  }
}

// Puts every row behind "--write-disc w". An option that ends the parse, like --help, is still
// obeyed; with anything else the list must be refused.
TEST(OptionTable, WriteDiscTakesOnlyWhatItsRowSays) {
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.emulatorOnly || row.name == OptionName::WriteDisc) continue;
    std::vector<std::string> args = {"--write-disc", "w"};
    for (const std::string& a : argumentsOf(row)) args.push_back(a);
    const Options o = parseStrings(args);
    if (row.repeat == Repeat::Ends) {
      EXPECT_NE(o.command, Command::Usage) << row.longName;
    } else {
      // The row's column and the parser are checked against each other: a row that claims to go
      // with --write-disc fails here, even if the parser were to accept it.
      EXPECT_FALSE(row.withWriteDisc) << row.longName;
      EXPECT_EQ(std::string(o.error), WRITE_DISC_ALONE) << row.longName;
    }
  }
}

// Parses each option behind "--check l" and judges the outcome by the row's underCheck. Rows that
// are refused, and per-image rows, must have their checkRefusal text set, because it is compared
// as a string.
TEST(OptionTable, EveryOptionHasAMeaningUnderCheck) {
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.emulatorOnly || row.name == OptionName::Check) continue;
    std::vector<std::string> args = {"--check", "l"};
    for (const std::string& a : argumentsOf(row)) args.push_back(a);
    const Options o = parseStrings(args);
    switch (row.underCheck) {
      case UnderCheck::AsIs:
      case UnderCheck::PerImage:
        EXPECT_EQ(o.command, Command::Check) << row.longName << ": " << o.error;
        break;
      case UnderCheck::Refused:
        EXPECT_EQ(o.command, Command::Usage) << row.longName;
        EXPECT_EQ(std::string(o.error), row.checkRefusal) << row.longName;
        break;
      case UnderCheck::Itself:
        // These have to be options that end the parse, so that their own command replaces the
        // check.
        EXPECT_EQ(row.repeat, Repeat::Ends) << row.longName;
        EXPECT_NE(o.command, Command::Check) << row.longName;
        break;
      case UnderCheck::Own: {
        // md5sum -c's own: with --check only (-j N with --sweep too).
        EXPECT_EQ(o.command, Command::Check) << row.longName << ": " << o.error;
        // The same option without --check must be refused. --jobs also serves --sweep and
        // --shrink, so its message names all three.
        const Options alone = parseStrings(argumentsOf(row));
        EXPECT_EQ(
            std::string(alone.error),
            std::string("option '") + row.longName +
                (row.name == OptionName::Jobs
                     ? "' is meaningful only with --check, --sweep or --shrink"
                     : "' is meaningful only with --check"));
        break;
      }
    }
    // A per-image file on standard output would go into the console that
    // the checking runner judges.
    if (row.underCheck == UnderCheck::PerImage) {
      // Tried in both forms and both orders. In the second list the option comes before --check,
      // so the parser cannot settle this when it reads the option: it has to wait until the whole
      // list is known.
      const Options dash = parseStrings({"--check", "l", row.longName, "-"});
      EXPECT_EQ(std::string(dash.error), row.checkRefusal) << row.longName;
      const Options joined =
          parseStrings({std::string(row.longName) + "=-", "--check=l"});
      EXPECT_EQ(std::string(joined.error), row.checkRefusal) << row.longName;
    }
  }
}

// The emulator's help lists --gdb, yet this parser must refuse it. The message is about the option
// and not about the stray "1234" after it, because the first error is the one reported.
TEST(OptionTable, TheEmulatorsOwnOptionIsUnknownToTheCore) {
  EXPECT_EQ(std::string(parse({"--gdb", "1234"}).error),
            "unknown option '--gdb'");
}

// --- The manual page against the table ---------------------------------

std::vector<std::string> manualSection(const std::string& name) {
  // STANDIN_SOURCE_DIR is a string literal joined to the rest at compile time. If the page cannot
  // be opened, the loop does not run and the list stays empty, which the tests below report as
  // missing lines.
  std::ifstream page(STANDIN_SOURCE_DIR "/man/dvdtest.1");
  std::vector<std::string> lines;
  std::string line;
  bool inside = false;
  while (std::getline(page, line)) {
    // Every heading switches the collecting on or off, and only an exact match switches it on. The
    // heading line itself is not kept.
    if (line.starts_with(".SH "))
      inside = line == ".SH " + name;
    else if (inside)
      lines.push_back(line);
  }
  return lines;
}

// "--trace-file" as man(7) writes it.
std::string roff(const std::string& text) {
  std::string out;
  // In roff a bare hyphen may be set as a typographic one, while the escaped form is a minus that
  // can be copied into a shell. Both branches must yield a std::string, hence the one-character
  // string for the rest.
  for (const char c : text) out += c == '-' ? "\\-" : std::string(1, c);
  return out;
}

// The SYNOPSIS the table makes.
std::vector<std::string> synopsisOfTable() {
  // The lines come in the order of the page: the plain run, the forms with a command of their own,
  // the options that stop, then the emulator. Within each part they follow the table, so moving a
  // row there moves its line in the page.
  std::vector<std::string> lines = {".B dvdtest"};
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.synopsis != Synopsis::Run) continue;
    // A flag fits on one line, such as ".RB [ \-\-trace ]". An option with a value takes two, ".RB
    // [ \-\-disc" and ".IR FILE ]", because the value is set in another font.
    if (row.value == nullptr) {
      lines.push_back(".RB [ " + roff(row.longName) + " ]");
      continue;
    }
    lines.push_back(".RB [ " + roff(row.longName));
    // The "\&" after the dots is a character of no width. It keeps roff from taking them for the
    // end of a sentence and adding space.
    lines.push_back(std::string(".IR ") + row.value +
                    (row.repeat == Repeat::Many ? " ]...\\&" : " ]"));
  }
  lines.insert(lines.end(), {".RB [ \\-\\- ]", ".br"});
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.synopsis != Synopsis::OwnForm) continue;
    lines.push_back(".B dvdtest " + roff(row.longName));
    if (row.value != nullptr) lines.push_back(std::string(".I ") + row.value);
    // --check's own options, in brackets, before the rest.
    for (const OptionRow& own : OPTION_TABLE) {
      // Runs for every form but adds lines under --check only, so the other forms fall straight
      // through to their closing lines.
      if (own.synopsis != Synopsis::CheckForm ||
          row.name != OptionName::Check) {
        continue;
      }
      if (own.value == nullptr) {
        lines.push_back(".RB [ " + roff(own.longName) + " ]");
        continue;
      }
      lines.push_back(".RB [ " + roff(own.longName));
      lines.push_back(std::string(".IR ") + own.value + " ]");
    }
    // --write-disc takes no other option; the others take the rest.
    if (row.name != OptionName::WriteDisc) {
      lines.push_back(".RI [ OPTION ]...\\&");
    }
    lines.push_back(".br");
  }
  // Each name is followed by " | ", and the three characters after the last one are cut off below.
  // This relies on at least one row of this kind: with none, the cut would eat into ".BR " and
  // leave a single dot.
  std::string stop = ".BR ";
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.synopsis != Synopsis::Stop) continue;
    if (row.shortName != nullptr) stop += roff(row.shortName) + " | ";
    stop += roff(row.longName) + " | ";
  }
  stop.resize(stop.size() - 3);
  lines.insert(lines.end(), {".B dvdtest", stop, ".br", ".B dvdtest\\-emu"});
  // There is no branch for flags here, so a row of this kind must have a value; appending a null
  // one would be undefined.
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.synopsis != Synopsis::Emulator) continue;
    lines.push_back(".RB [ " + roff(row.longName));
    lines.push_back(std::string(".IR ") + row.value + " ]");
  }
  lines.push_back(".RI [ OPTION ]...\\&");
  return lines;
}

// The page may say more after the generated lines, so only its beginning is compared. The size is
// asserted first, because resize() would fill a section that is too short with empty lines.
TEST(Manual, SynopsisIsTheTables) {
  std::vector<std::string> synopsis = manualSection("SYNOPSIS");
  const std::vector<std::string> expected = synopsisOfTable();
  ASSERT_GE(synopsis.size(), expected.size());
  synopsis.resize(expected.size());
  EXPECT_EQ(synopsis, expected);
}

// The tag a .TP entry of OPTIONS gives an option.
std::string manualTag(const OptionRow& row) {
  // The short name is asked for first, so a row that has one gets a tag without its value word,
  // even if it takes a value. Otherwise the tag is like ".B \-\-trace" or ".BI \-\-disc " FILE"".
  if (row.shortName != nullptr) {
    return ".BR " + roff(row.shortName) + " \", \" " + roff(row.longName);
  }
  if (row.value == nullptr) return ".B " + roff(row.longName);
  return ".BI " + roff(row.longName) + " \" " + row.value + "\"";
}

// "--a, --b" from `.BR \-\-a ", " \-\-b`.
std::set<std::string> namesOnLine(const std::string& line) {
  std::set<std::string> names;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    // Words are split at blanks, and quotes, commas and macro names drop out because they do not
    // begin with two escaped hyphens. A comma written directly after a name would stay part of it
    // and spoil the comparison.
    if (!word.starts_with("\\-\\-")) continue;
    std::string name;
    for (size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '\\') name += word[i];
    }
    names.insert(name);
  }
  return names;
}

TEST(Manual, OptionsNameEveryOptionAndItsMeaningUnderCheck) {
  const std::vector<std::string> options = manualSection("OPTIONS");
  std::set<std::string> tags;
  std::map<std::string, std::set<std::string>> underCheck;
  // An entry is the line ".TP", then its tag, then its text. Only the first line of the text is
  // searched for names, so a list of options in the page must not be broken over two lines.
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] != ".TP") continue;
    tags.insert(options[i + 1]);
    if (i + 2 < options.size()) {
      underCheck[options[i + 1]] = namesOnLine(options[i + 2]);
    }
  }
  std::set<std::string> asIs;
  std::set<std::string> refused;
  std::set<std::string> own;
  std::set<std::string> perImage;
  for (const OptionRow& row : OPTION_TABLE) {
    // Asked of every row, the emulator's included. Since tags is a set, this proves that the entry
    // exists, not that it stands there only once.
    EXPECT_EQ(tags.count(manualTag(row)), 1u) << manualTag(row);
    if (row.emulatorOnly) continue;
    if (row.underCheck == UnderCheck::AsIs) asIs.insert(row.longName);
    if (row.underCheck == UnderCheck::Refused) refused.insert(row.longName);
    if (row.underCheck == UnderCheck::Own) own.insert(row.longName);
    if (row.underCheck == UnderCheck::PerImage) perImage.insert(row.longName);
  }
  // The sets must be equal, so a name too many in the page fails just as a missing one does. A
  // heading that is not found reads as an empty set, which passes only if the table has no option
  // of that kind.
  EXPECT_EQ(underCheck[".B One file for every image"], perImage);
  EXPECT_EQ(underCheck[".B Taken by every image's run"], asIs);
  EXPECT_EQ(underCheck[".B Refused (status 2)"], refused);
  EXPECT_EQ(underCheck[".B Its own, as md5sum \\-c's (only with \\-\\-check)"],
            own);
}

}  // namespace
}  // namespace standin
