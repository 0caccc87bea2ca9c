// The runners' options, one row each: the one place that says what an
// option is called, whether it takes a value, how often it may be given,
// what it means when --check runs many images, whether --write-disc takes
// it, and how --help and the manual show it. The parser (options.cpp) and
// the --help text (usage.cpp) are made from these rows; a unit test holds
// the manual page (man/dvdtest.1) to them.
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
  Timeout,
  Seed,
  BadMap,
  Map,
  Report,
  Picture,
  Check,
  FailOnErrors,
  Help,
  Version,
  Gdb,
};

inline constexpr size_t OPTION_NAME_COUNT =
    static_cast<size_t>(OptionName::Gdb) + 1;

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
  Itself,    // --check itself, and the options that end the parse
};

// Where the manual's SYNOPSIS names an option.
enum class Synopsis : uint8_t {
  Run,       // in brackets on the first line, the run of one image
  OwnForm,   // a form of its own: "dvdtest --check LIST [OPTION]..."
  Stop,      // on the line "dvdtest -h|--help|--version"
  Emulator,  // on dvdtest-emu's line, before the options (first argument)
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
  OptionName name;
  const char* longName;   // "--disc"
  const char* shortName;  // "-h", or null
  const char* value;      // what its value is called ("FILE"); null: a flag
  Repeat repeat;
  UnderCheck underCheck;
  const char* checkRefusal;  // the usage error under --check, or null
  bool withWriteDisc;        // --write-disc takes it beside itself
  bool emulatorOnly;         // taken by dvdtest-emu's script, never parsed
  Synopsis synopsis;
  HelpPlace helpPlace;
  const char* help;  // its --help text, or null (see SameSynopsis)
};

inline constexpr const char CHECK_REFUSES_DISC[] =
    "--check takes the images and their digests from the list; "
    "no --disc or --expect-md5 with it";
inline constexpr const char CHECK_REFUSES_OUTPUTS[] =
    "--check runs many images; no --map, --report or --picture with it";
inline constexpr const char CHECK_REFUSES_TRACE_STDOUT[] =
    "--check reads every image's console on standard output; "
    "no --trace-file - with it";
inline constexpr const char WRITE_DISC_ALONE[] =
    "--write-disc writes the built-in disc and takes no other option";

// The options in the order --help shows them.
inline constexpr OptionRow OPTION_TABLE[] = {
    {OptionName::Disc, "--disc", nullptr, "FILE", Repeat::Once,
     UnderCheck::Refused, CHECK_REFUSES_DISC, false, false, Synopsis::Run,
     HelpPlace::NewLine, "serve this image instead of the built-in (-: stdin)"},
    {OptionName::WriteDisc, "--write-disc", nullptr, "FILE", Repeat::Once,
     UnderCheck::Refused, WRITE_DISC_ALONE, true, false, Synopsis::OwnForm,
     HelpPlace::NewLine,
     "write the built-in disc to FILE (- stdout) whole; exit"},
    {OptionName::Fault, "--fault", nullptr, "SPEC", Repeat::Many,
     UnderCheck::AsIs, nullptr, false, false, Synopsis::Run, HelpPlace::NewLine,
     "make a kernel call or drive command fail; repeatable"},
    {OptionName::Trace, "--trace", nullptr, nullptr, Repeat::Flag,
     UnderCheck::AsIs, nullptr, false, false, Synopsis::Run, HelpPlace::NewLine,
     "log every kernel call and console request to stderr"},
    {OptionName::TraceFile, "--trace-file", nullptr, "FILE", Repeat::Once,
     UnderCheck::PerImage, CHECK_REFUSES_TRACE_STDOUT, false, false,
     Synopsis::Run, HelpPlace::NewLine, "the same log, to FILE"},
    {OptionName::StackFill, "--stack-fill", nullptr, nullptr, Repeat::Flag,
     UnderCheck::AsIs, nullptr, false, false, Synopsis::Run,
     HelpPlace::SameLine, "exact stack figure"},
    {OptionName::ExpectMd5, "--expect-md5", nullptr, "HEX", Repeat::Once,
     UnderCheck::Refused, CHECK_REFUSES_DISC, false, false, Synopsis::Run,
     HelpPlace::NewLine,
     "exit 1 unless the console's \"MD5 Sum: \" line is HEX"},
    {OptionName::Timeout, "--timeout", nullptr, "SECONDS", Repeat::Once,
     UnderCheck::AsIs, nullptr, false, false, Synopsis::Run, HelpPlace::NewLine,
     "end a program running so long without a call (10; 0: off)"},
    {OptionName::Seed, "--seed", nullptr, "N", Repeat::Once, UnderCheck::AsIs,
     nullptr, false, false, Synopsis::Run, HelpPlace::NewLine,
     "seed of read%P and corrupt faults (default: the clock)"},
    {OptionName::BadMap, "--bad-map", nullptr, "FILE", Repeat::Once,
     UnderCheck::AsIs, nullptr, false, false, Synopsis::Run, HelpPlace::NewLine,
     "fail the reads of a ddrescue mapfile's bad areas"},
    {OptionName::Map, "--map", nullptr, "FILE", Repeat::Once,
     UnderCheck::Refused, CHECK_REFUSES_OUTPUTS, false, false, Synopsis::Run,
     HelpPlace::NewLine, nullptr},
    {OptionName::Report, "--report", nullptr, "FILE", Repeat::Once,
     UnderCheck::Refused, CHECK_REFUSES_OUTPUTS, false, false, Synopsis::Run,
     HelpPlace::SameSynopsis, nullptr},
    {OptionName::Picture, "--picture", nullptr, "FILE", Repeat::Once,
     UnderCheck::Refused, CHECK_REFUSES_OUTPUTS, false, false, Synopsis::Run,
     HelpPlace::SameSynopsis,
     "write the run's blocks as a\n"
     "                     ddrescue mapfile, a JSON report, an SVG read map"},
    {OptionName::Check, "--check", nullptr, "LIST", Repeat::Once,
     UnderCheck::Itself, nullptr, false, false, Synopsis::OwnForm,
     HelpPlace::NewLine, "md5sum -c for disc images"},
    {OptionName::FailOnErrors, "--fail-on-errors", nullptr, nullptr,
     Repeat::Flag, UnderCheck::AsIs, nullptr, false, false, Synopsis::Run,
     HelpPlace::SameLine, "see 5"},
    {OptionName::Help, "--help", "-h", nullptr, Repeat::Ends,
     UnderCheck::Itself, nullptr, true, false, Synopsis::Stop,
     HelpPlace::NewLine, "show this help and exit"},
    {OptionName::Version, "--version", nullptr, nullptr, Repeat::Ends,
     UnderCheck::Itself, nullptr, true, false, Synopsis::Stop,
     HelpPlace::SameLine, "show the version"},
    {OptionName::Gdb, "--gdb", nullptr, "PORT", Repeat::Once, UnderCheck::AsIs,
     nullptr, false, true, Synopsis::Emulator, HelpPlace::UsageLine,
     "(--gdb first: wait for gdb)"},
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
