// The runner's command line: parsed once into a plan that every runner
// (the host's dvdtest and the emulator's) follows the same way.
#ifndef STANDIN_CORE_OPTIONS_OPTIONS_H
#define STANDIN_CORE_OPTIONS_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/faults/faults.h"

namespace standin {

enum class Command : uint8_t {
  Run,        // run the program
  WriteDisc,  // write the built-in disc image to writeDiscPath and stop
  Help,       // print USAGE_TEXT and stop
  Check,      // run the test on every image of the list checkPath
  Version,    // print VERSION_TEXT and stop
  Usage,      // the command line is wrong: print `error` and stop (status 2)
};

inline constexpr size_t OPTION_ERROR_SIZE = 200;

// The most images --check, points --sweep or trials --shrink runs at once
// (-j N).
inline constexpr uint32_t MAX_JOBS = 64;

// What --check writes, as md5sum -c's --quiet, --status and --warn choose
// it (the last of them given wins).
enum class CheckVerbosity : uint8_t {
  Normal,  // every verdict, the counts of what failed
  Quiet,   // no "OK" verdicts
  Status,  // nothing on standard output, no counts: the status says it
  Warn,    // every verdict, and a line for every malformed line of the list
};

struct Options {
  const char* discPath;           // --disc FILE; null: the built-in disc
  const char* writeDiscPath;      // --write-disc FILE
  const char* badMapPath;         // --bad-map FILE, or null
  const char* traceFilePath;      // --trace-file FILE; null: standard error
  const char* mapPath;            // --map FILE, or null
  const char* reportPath;         // --report FILE, or null
  const char* picturePath;        // --picture FILE, or null
  const char* checkPath;          // --check LIST, or null
  const char* junitPath;          // --junit FILE, or null
  const char* expectMapPath;      // --expect-map FILE, or null
  const char* expectConsolePath;  // --expect-console FILE, or null
  const char* replayPath;         // --replay REPORT, or null
  const char* sweepKinds;         // --sweep KINDS ("all" or a list), or null
  const char* pointsPath;         // --points FILE, or null
  uint64_t seed;                  // --seed N's value
  FaultPlan faults;               // --fault SPEC, in the order given
  Command command;
  bool seedGiven;        // --seed N given
  bool trace;            // --trace, or --trace-file
  bool stackFill;        // --stack-fill
  bool expectMd5;        // --expect-md5 HEX given
  bool failOnErrors;     // --fail-on-errors
  char expectedMd5[33];  // its 32 hex digits, lower case, NUL-ended
  bool timeoutGiven;     // --timeout SECONDS given
  // Thresholds: a read whose drive answer took longer than slowMs is slow
  // (--slow-ms MS); more than maxErrors failed reads or maxSlow slow ones
  // end the judgement with status 5 (--max-errors N, --max-slow N).
  bool slowMsGiven;
  bool maxErrorsGiven;
  bool maxSlowGiven;
  uint32_t slowMs;
  uint32_t maxErrors;
  uint32_t maxSlow;
  uint32_t timeoutSeconds;        // the watchdog's limit; 0: off
  CheckVerbosity checkVerbosity;  // --quiet, --status, -w/--warn
  bool checkStrict;               // --strict
  bool checkIgnoreMissing;        // --ignore-missing
  uint32_t jobs;                  // -j/--jobs N; 0: the processors' count
  bool shrink;                    // --shrink
  uint32_t shrinkStatus;          // --shrink-status N, 1 to 255; 0: none
  char error[OPTION_ERROR_SIZE];  // the usage error, one line, no newline
};

// Parses argv[1] .. argv[argc - 1] (argv[0] is the program's name). Fills
// every member of *options; on a usage error command is Usage and `error`
// says what is wrong. Values come as `--opt VALUE` or `--opt=VALUE`; `--`
// ends the options (the runners take no other arguments, so nothing may
// follow it). --help (-h) and --version win over anything after them.
void parseOptions(int argc, const char* const* argv, Options* options);

// The row of the option an argument names ("--map", "--map=x", "-j"), and
// whether its value is in the argument (--opt=VALUE); null for none. The
// emulator's own options are found too.
struct OptionRow;
const OptionRow* optionRowOf(const char* argument, bool* valueInside);

// Calls keep(argument, context) for each argument of list[0 .. count - 1]
// that belongs to an option `wanted` says yes to, its value too, as the
// parser reads them (a value after --opt unless it starts with "--").
// False when keep says false.
bool keepOptions(const char* const* list, uint32_t count,
                 bool (*wanted)(uint8_t name),
                 bool (*keep)(const char* argument, void* context),
                 void* context);

// The --help text, lines ending in "\n", fitting a screen: dvdtest's,
// and dvdtest-emu's, which names it and its --gdb.
extern const char* const USAGE_TEXT;
extern const char* const EMULATOR_USAGE_TEXT;

// The --help text of the runner of this name (RunnerPlatform::name).
const char* usageText(const char* runnerName);

// The --version text: "dvdtest " and the project's version, one line.
extern const char VERSION_TEXT[];

}  // namespace standin

#endif
