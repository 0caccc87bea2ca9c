// The runners' options, one row each: the one place that says what an
// option is called, whether it takes a value, how often it may be given,
// what it means when --check runs many images, whether --write-disc takes
// it, what --replay, --sweep and --shrink take beside themselves, and how
// --help and the manual show it. The parser (options.cpp) and
// the --help text (usage.cpp) are made from these rows; a unit test holds
// the manual page (man/dvdtest.1) to them.
//
// A new option is one row here: its --help text, its meaning under --check,
// whether --write-disc, --replay, --sweep and --shrink take it. The unit tests
// then ask for its lines in the manual's SYNOPSIS and OPTIONS (and in the list
// of --check's meanings there), and the matrix test of options that meet
// (unittests/e2e/option_matrix_test.py, which reads these rows) for the
// value its runs give it, and runs it with every other option.
#ifndef STANDIN_CORE_OPTIONS_OPTION_TABLE_H
#define STANDIN_CORE_OPTIONS_OPTION_TABLE_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

enum class OptionName : uint8_t {
  Disc,
  WriteDisc,
  Fault,
  Trace,
  TraceFile,
  StackFill,
  ExpectMd5,
  ExpectMap,
  ExpectConsole,
  Timeout,
  Seed,
  BadMap,
  Map,
  Report,
  Picture,
  Check,
  FailOnErrors,
  Junit,
  SlowMs,
  MaxErrors,
  MaxSlow,
  Replay,
  Sweep,
  Points,
  Shrink,
  ShrinkStatus,
  Help,
  Version,
  Jobs,
  Quiet,
  Status,
  Strict,
  IgnoreMissing,
  Warn,
  Gdb,
  Coverage,
};

inline constexpr size_t OPTION_NAME_COUNT =
    static_cast<size_t>(OptionName::Coverage) + 1;

// How often an option may be given.
enum class Repeat : uint8_t {
  Once,  // a second time is a usage error
  Flag,  // a flag given twice is the flag given once
  Many,  // every one adds to the plan (--fault)
  Ends,  // ends the parse: nothing after it counts (--help, --version)
};

// What an option means under --check LIST, which runs the test on every
// image of the list, each in a copy of the runner with the rest of the
// command line.
enum class UnderCheck : uint8_t {
  AsIs,      // every image's run takes it as a run of one image does
  PerImage,  // a FILE holding every image's part, each headed by a line
             // naming its image; "-" is refused (`checkRefusal`): standard
             // output carries the console the checking runner judges
  Refused,   // a usage error, one line: `checkRefusal`
  Own,       // --check's own (md5sum -c's): a usage error without it
             // (-j N, which --sweep takes too, being the one exception)
  Itself,    // --check itself, and the options that end the parse
};

// Where the manual's SYNOPSIS names an option.
enum class Synopsis : uint8_t {
  Run,        // in brackets on the first line, the run of one image
  OwnForm,    // a form of its own: "dvdtest --check LIST [OPTION]..."
  CheckForm,  // in brackets on --check's line, before its [OPTION]...
  Stop,       // on the line "dvdtest -h|--help|--version"
  Emulator,   // on dvdtest-emu's line, before the options (first argument)
};

// Where an option stands in the --help text.
enum class HelpPlace : uint8_t {
  NewLine,       // starts a line: two spaces and its synopsis
  SameLine,      // after ";  " on the line before, its text after two spaces
  SameSynopsis,  // after ", " beside the one before; the last of such a
                 // group holds the text for all of them
  UsageLine,     // on the "Usage:" line of dvdtest-emu's help alone
};

struct OptionRow {
  const char* longName;      // "--disc"
  const char* shortName;     // "-h", or null
  const char* value;         // what its value is called ("FILE"); null: a flag
  const char* checkRefusal;  // the usage error under --check, or null
  const char* help;          // its --help text, or null (see SameSynopsis)
  OptionName name;
  Repeat repeat;
  UnderCheck underCheck;
  Synopsis synopsis;
  HelpPlace helpPlace;
  bool withWriteDisc;  // --write-disc takes it beside itself
  // What the modes that take the run's options from elsewhere take beside
  // themselves: --replay (the disc to replay on, the replay's own
  // outputs), --sweep and --shrink (what every one of their runs is given
  // alike, and their own). Any other option with them is a usage error.
  bool withReplay;
  bool withSweep;
  bool withShrink;
  bool emulatorOnly;  // taken by dvdtest-emu's script, never parsed
};

inline constexpr const char CHECK_REFUSES_DISC[] =
    "--check takes the images and their digests from the list; "
    "no --disc or --expect-md5 with it";
inline constexpr const char CHECK_REFUSES_OUTPUTS[] =
    "--check runs many images; no --map, --report or --picture with it";
inline constexpr const char CHECK_REFUSES_TRACE_STDOUT[] =
    "--check reads every image's console on standard output; "
    "no --trace-file - with it";
inline constexpr const char CHECK_REFUSES_EXPECTED[] =
    "--check judges every image by its digest; no --expect-map or "
    "--expect-console with it";
inline constexpr const char CHECK_REFUSES_JUNIT[] =
    "--check judges every image itself; no --max-errors or --max-slow with "
    "it";
inline constexpr const char CHECK_REFUSES_JUNIT_STDOUT[] =
    "--check writes its verdicts on standard output; no --junit - with it";
inline constexpr const char CHECK_REFUSES_REPLAY[] =
    "--check runs the images of its list; no --replay with it";
inline constexpr const char CHECK_REFUSES_SWEEP[] =
    "--check runs the images of its list; no --sweep or --points with it";
inline constexpr const char CHECK_REFUSES_SHRINK[] =
    "--check runs the images of its list; no --shrink or --shrink-status "
    "with it";
inline constexpr const char WRITE_DISC_ALONE[] =
    "--write-disc writes the built-in disc and takes no other option";

// The options in the order --help shows them.
inline constexpr OptionRow OPTION_TABLE[] = {
    {.longName = "--disc",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_DISC,
     .help = "serve this image instead of the built-in (-: stdin)",
     .name = OptionName::Disc,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = true,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--write-disc",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = WRITE_DISC_ALONE,
     .help = "write the built-in disc to FILE (- stdout) whole; exit",
     .name = OptionName::WriteDisc,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::OwnForm,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = true,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--fault",
     .shortName = nullptr,
     .value = "SPEC",
     .checkRefusal = nullptr,
     .help = "make a kernel call or drive command fail; repeatable",
     .name = OptionName::Fault,
     .repeat = Repeat::Many,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--trace",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::Trace,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--trace-file",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_TRACE_STDOUT,
     .help = "log to stderr/FILE",
     .name = OptionName::TraceFile,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::PerImage,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--stack-fill",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = "exact stack",
     .name = OptionName::StackFill,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameLine,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = true,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--expect-md5",
     .shortName = nullptr,
     .value = "HEX",
     .checkRefusal = CHECK_REFUSES_DISC,
     .help = nullptr,
     .name = OptionName::ExpectMd5,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = true,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--expect-map",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_EXPECTED,
     .help = nullptr,
     .name = OptionName::ExpectMap,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--expect-console",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_EXPECTED,
     .help = "1 if they differ",
     .name = OptionName::ExpectConsole,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--timeout",
     .shortName = nullptr,
     .value = "SECONDS",
     .checkRefusal = nullptr,
     .help = "end a program running so long without a call (10; 0: off)",
     .name = OptionName::Timeout,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = true,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--seed",
     .shortName = nullptr,
     .value = "N",
     .checkRefusal = nullptr,
     .help = "seed of read%P and corrupt faults (default: the clock)",
     .name = OptionName::Seed,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--bad-map",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = nullptr,
     .help = "fail the reads of a ddrescue mapfile's bad areas",
     .name = OptionName::BadMap,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = true,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--map",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_OUTPUTS,
     .help = nullptr,
     .name = OptionName::Map,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--report",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_OUTPUTS,
     .help = nullptr,
     .name = OptionName::Report,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = true,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--picture",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_OUTPUTS,
     .help = nullptr,
     .name = OptionName::Picture,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--junit",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_JUNIT_STDOUT,
     .help =
         "write the run as a\n"
         "                     ddrescue mapfile, JSON report, SVG read map, "
         "JUnit XML",
     .name = OptionName::Junit,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::PerImage,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = true,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--check",
     .shortName = nullptr,
     .value = "LIST",
     .checkRefusal = nullptr,
     .help = "md5sum -c for disc images",
     .name = OptionName::Check,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Itself,
     .synopsis = Synopsis::OwnForm,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--jobs",
     .shortName = "-j",
     .value = "N",
     .checkRefusal = nullptr,
     .help = "N runs at a time",
     .name = OptionName::Jobs,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Own,
     .synopsis = Synopsis::CheckForm,
     .helpPlace = HelpPlace::SameLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = true,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--quiet",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::Quiet,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::Own,
     .synopsis = Synopsis::CheckForm,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--status",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::Status,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::Own,
     .synopsis = Synopsis::CheckForm,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--strict",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::Strict,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::Own,
     .synopsis = Synopsis::CheckForm,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--ignore-missing",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::IgnoreMissing,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::Own,
     .synopsis = Synopsis::CheckForm,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--warn",
     .shortName = "-w",
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = "as md5sum -c",
     .name = OptionName::Warn,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::Own,
     .synopsis = Synopsis::CheckForm,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--fail-on-errors",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::FailOnErrors,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = true,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--slow-ms",
     .shortName = nullptr,
     .value = "MS",
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::SlowMs,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--max-errors",
     .shortName = nullptr,
     .value = "N",
     .checkRefusal = CHECK_REFUSES_JUNIT,
     .help = nullptr,
     .name = OptionName::MaxErrors,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--max-slow",
     .shortName = nullptr,
     .value = "N",
     .checkRefusal = CHECK_REFUSES_JUNIT,
     .help = "see 5",
     .name = OptionName::MaxSlow,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--sweep",
     .shortName = nullptr,
     .value = "KINDS",
     .checkRefusal = CHECK_REFUSES_SWEEP,
     .help = nullptr,
     .name = OptionName::Sweep,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::OwnForm,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = true,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--points",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = CHECK_REFUSES_SWEEP,
     .help = nullptr,
     .name = OptionName::Points,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = true,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--shrink",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = CHECK_REFUSES_SHRINK,
     .help = nullptr,
     .name = OptionName::Shrink,
     .repeat = Repeat::Flag,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::OwnForm,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--shrink-status",
     .shortName = nullptr,
     .value = "N",
     .checkRefusal = CHECK_REFUSES_SHRINK,
     .help = "sweep/shrink plans",
     .name = OptionName::ShrinkStatus,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = true,
     .emulatorOnly = false},
    {.longName = "--replay",
     .shortName = nullptr,
     .value = "REPORT",
     .checkRefusal = CHECK_REFUSES_REPLAY,
     .help = "rerun a report",
     .name = OptionName::Replay,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::Refused,
     .synopsis = Synopsis::Run,
     .helpPlace = HelpPlace::NewLine,
     .withWriteDisc = false,
     .withReplay = true,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--help",
     .shortName = "-h",
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::Help,
     .repeat = Repeat::Ends,
     .underCheck = UnderCheck::Itself,
     .synopsis = Synopsis::Stop,
     .helpPlace = HelpPlace::SameLine,
     .withWriteDisc = true,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--version",
     .shortName = nullptr,
     .value = nullptr,
     .checkRefusal = nullptr,
     .help = "help/version; exit",
     .name = OptionName::Version,
     .repeat = Repeat::Ends,
     .underCheck = UnderCheck::Itself,
     .synopsis = Synopsis::Stop,
     .helpPlace = HelpPlace::SameSynopsis,
     .withWriteDisc = true,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = false},
    {.longName = "--gdb",
     .shortName = nullptr,
     .value = "PORT",
     .checkRefusal = nullptr,
     .help = "(either first)",
     .name = OptionName::Gdb,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Emulator,
     .helpPlace = HelpPlace::UsageLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = true},
    // The reached lines of the program's own source, as LCOV; under
    // --check, every image's run in the one file.
    {.longName = "--coverage",
     .shortName = nullptr,
     .value = "FILE",
     .checkRefusal = nullptr,
     .help = nullptr,
     .name = OptionName::Coverage,
     .repeat = Repeat::Once,
     .underCheck = UnderCheck::AsIs,
     .synopsis = Synopsis::Emulator,
     .helpPlace = HelpPlace::UsageLine,
     .withWriteDisc = false,
     .withReplay = false,
     .withSweep = false,
     .withShrink = false,
     .emulatorOnly = true},
};

inline constexpr size_t OPTION_ROW_COUNT =
    sizeof OPTION_TABLE / sizeof OPTION_TABLE[0];

// The row of `name`.
constexpr const OptionRow& optionRow(OptionName name) {
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.name == name) return row;
  }
  return OPTION_TABLE[0];  // every name has a row (checked below)
}

constexpr bool everyNameHasOneRow() {
  for (size_t n = 0; n < OPTION_NAME_COUNT; ++n) {
    size_t rows = 0;
    for (const OptionRow& row : OPTION_TABLE) {
      if (static_cast<size_t>(row.name) == n) ++rows;
    }
    if (rows != 1) return false;
  }
  return OPTION_ROW_COUNT == OPTION_NAME_COUNT;
}
static_assert(everyNameHasOneRow(), "one row for every option");

}  // namespace standin

#endif
