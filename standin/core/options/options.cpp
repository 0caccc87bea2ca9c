/*
 * Turns the command line into one Options plan, or into a usage error kept in the plan itself.
 * parseOptions sets defaults, then walks the arguments: each is matched to a row of OPTION_TABLE,
 * given its value and stored by takeOption, while an array records which options appeared. Once
 * all are stored, optionsAgree checks them against each other, mostly through columns of the same
 * table, and picks the command for a disc write or a check. A parse error sets Command::Usage and
 * ends the parse, so the first one found is the one reported. keepOptions walks a list by the same
 * value rules but stores nothing.
 */
#include "standin/core/options/options.h"

#include "standin/core/base/text.h"
#include "standin/core/options/option_table.h"
#include "standin/core/session/watchdog.h"

namespace standin {

namespace {

// `second` is what the user typed, if anything: escaped, so that a line
// break or a control byte in it cannot split or garble the error line.
void fail(Options* options, const char* first, const char* second = "",
          const char* third = "") {
  Text text = textOver(options->error, sizeof options->error);
  textPut(&text, first);
  textPutEscaped(&text, second, stringLength(second));
  textPut(&text, third);
  options->command = Command::Usage;
}

// 32 hex digits, stored in lower case.
bool takeDigest(const char* hex, char out[33]) {
  // The length test comes first, so a longer string whose first 32 characters are good digits is
  // refused too; out has room for the digits and a closing NUL.
  return stringLength(hex) == 32 && readDigest(hex, 32, out);
}

// A whole number of seconds, 0 to 4294967295, in decimal digits alone.
bool takeSeconds(const char* text, uint32_t* seconds) {
  uint64_t value;
  // The limit passed here makes the narrowing cast below lossless. On failure *seconds keeps its
  // old value.
  if (!readNumber(text, text + stringLength(text), NumberForm::Decimal,
                  0xFFFFFFFFu, &value)) {
    return false;
  }
  *seconds = static_cast<uint32_t>(value);
  return true;
}

// --seed's value: a whole number from 0 to 2^64 - 1, decimal or 0x hex.
bool takeSeed(const char* text, uint64_t* seed) {
  return readNumber(text, text + stringLength(text), NumberForm::DecimalOrHex,
                    ~0ull, seed);
}

// argument is `name` or `name=...`.
bool namesOption(const char* argument, const char* name) {
  // The character after the name decides: --shrink-status=3 starts with --shrink, but a '-'
  // follows, so it is not taken for --shrink. startsWith has already matched the whole name, so
  // the index stays inside the string. A value glued to a short name, as in -j4, does not match.
  return startsWith(argument, name) && (argument[stringLength(name)] == '\0' ||
                                        argument[stringLength(name)] == '=');
}

// The row an argument names, and by which of its names; null for none.
// The emulator's own options are taken by its script, never here.
const OptionRow* findOption(const char* argument, const char** name) {
  // Hands back the spelling that matched as well as the row, because the caller needs its length
  // to find the '=' and quotes it in errors.
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.emulatorOnly) continue;
    if (namesOption(argument, row.longName)) {
      *name = row.longName;
      return &row;
    }
    if (row.shortName != nullptr && namesOption(argument, row.shortName)) {
      *name = row.shortName;
      return &row;
    }
  }
  return nullptr;
}

// Whether an option's value names a file, which the plan keeps as it is.
bool holdsPath(OptionName name) {
  // Must list the same names as pathSlot: callers dereference that function's result as soon as
  // this one says true, so a name added only here would lead to a null dereference.
  switch (name) {
    case OptionName::Disc:
    case OptionName::WriteDisc:
    case OptionName::TraceFile:
    case OptionName::BadMap:
    case OptionName::Map:
    case OptionName::Report:
    case OptionName::Picture:
    case OptionName::Check:
    case OptionName::Junit:
    case OptionName::ExpectMap:
    case OptionName::ExpectConsole:
    case OptionName::Replay:
    case OptionName::Points:
      return true;
    default:
      return false;
  }
}

// Where an option that names a file keeps it (holdsPath); null for the
// others.
const char** pathSlot(Options* options, OptionName name) {
  switch (name) {
    case OptionName::Disc:
      return &options->discPath;
    case OptionName::WriteDisc:
      return &options->writeDiscPath;
    case OptionName::TraceFile:
      return &options->traceFilePath;
    case OptionName::BadMap:
      return &options->badMapPath;
    case OptionName::Map:
      return &options->mapPath;
    case OptionName::Report:
      return &options->reportPath;
    case OptionName::Picture:
      return &options->picturePath;
    case OptionName::Check:
      return &options->checkPath;
    case OptionName::Junit:
      return &options->junitPath;
    case OptionName::ExpectMap:
      return &options->expectMapPath;
    case OptionName::ExpectConsole:
      return &options->expectConsolePath;
    case OptionName::Replay:
      return &options->replayPath;
    case OptionName::Points:
      return &options->pointsPath;
    default:
      return nullptr;
  }
}

// Every member but the fault plans' entries, which their counts cover.
void startOptions(Options* options) {
  options->command = Command::Run;
  // Clears the path members through the table, so a new path option with a row, a case in
  // holdsPath and one in pathSlot needs no line here. sweepKinds is no path and is cleared by hand
  // below.
  for (const OptionRow& row : OPTION_TABLE) {
    if (holdsPath(row.name)) *pathSlot(options, row.name) = nullptr;
  }
  options->faults.count = 0;
  options->seedGiven = false;
  options->seed = 0;
  options->trace = false;
  options->stackFill = false;
  options->expectMd5 = false;
  options->expectedMd5[0] = '\0';
  options->failOnErrors = false;
  // The given flags stand apart from the values because a value cannot tell: a typed timeout may
  // equal the default, and 0 is a valid threshold.
  options->timeoutGiven = false;
  options->timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
  options->slowMsGiven = false;
  options->maxErrorsGiven = false;
  options->maxSlowGiven = false;
  options->slowMs = 0;
  options->maxErrors = 0;
  options->maxSlow = 0;
  options->checkVerbosity = CheckVerbosity::Normal;
  options->checkStrict = false;
  options->checkIgnoreMissing = false;
  options->jobs = 0;
  options->shrink = false;
  options->shrinkStatus = 0;
  options->error[0] = '\0';
  options->sweepKinds = nullptr;
}

// A --fault SPEC into the one plan of faults (faults.h).
bool takeFault(Options* options, const char* value) {
  Fault fault;
  // addFault runs only on a spec that parsed. Both get the error buffer to write to, but the
  // command is left alone here, so the caller sets Usage.
  return parseFault(value, &fault, options->error, sizeof options->error) &&
         addFault(&options->faults, fault, options->error,
                  sizeof options->error);
}

// A threshold's whole number, 0 to 4294967295, in decimal digits alone.
bool takeCount(Options* options, const char* value, const char* option,
               const char* unit, uint32_t* count, bool* given) {
  // The message has more pieces than fail() takes, so it is built here and the command set by
  // hand. For example, --slow-ms x gives: bad --slow-ms 'x': expected whole milliseconds, 0 to
  // 4294967295.
  if (!takeSeconds(value, count)) {
    Text text = textOver(options->error, sizeof options->error);
    textPut(&text, "bad ");
    textPut(&text, option);
    textPut(&text, " '");
    textPutEscaped(&text, value, stringLength(value));
    textPut(&text, "': expected whole ");
    textPut(&text, unit);
    textPut(&text, ", 0 to 4294967295");
    options->command = Command::Usage;
    return false;
  }
  *given = true;
  return true;
}

// One option and its value ("" for a flag) into the plan; false after a
// usage error.
bool takeOption(Options* options, const OptionRow& row, const char* value) {
  // Paths are stored as the pointer received, not copied, so the argv strings must outlive the
  // plan. Naming a trace file also turns tracing on, without --trace.
  if (holdsPath(row.name)) {
    *pathSlot(options, row.name) = value;
    if (row.name == OptionName::TraceFile) options->trace = true;
    return true;
  }
  switch (row.name) {
    case OptionName::Help:
      options->command = Command::Help;
      return true;
    case OptionName::Version:
      options->command = Command::Version;
      return true;
    case OptionName::Trace:
      options->trace = true;
      return true;
    case OptionName::FailOnErrors:
      options->failOnErrors = true;
      return true;
    case OptionName::StackFill:
      options->stackFill = true;
      return true;
    case OptionName::Quiet:
      // --quiet, --status and --warn write the same member, so a later one replaces an earlier
      // one.
      options->checkVerbosity = CheckVerbosity::Quiet;
      return true;
    case OptionName::Status:
      options->checkVerbosity = CheckVerbosity::Status;
      return true;
    case OptionName::Warn:
      options->checkVerbosity = CheckVerbosity::Warn;
      return true;
    case OptionName::Strict:
      options->checkStrict = true;
      return true;
    case OptionName::IgnoreMissing:
      options->checkIgnoreMissing = true;
      return true;
    case OptionName::Jobs: {
      uint64_t jobs = 0;
      // 0 is refused because jobs == 0 in the plan already means that no number was given. The
      // error text spells out 64, so a change to MAX_JOBS needs one there too.
      if (!readNumber(value, value + stringLength(value), NumberForm::Decimal,
                      MAX_JOBS, &jobs) ||
          jobs == 0) {
        fail(options, "bad --jobs '", value,
             "': expected a whole number from 1 to 64");
        return false;
      }
      options->jobs = static_cast<uint32_t>(jobs);
      return true;
    }
    case OptionName::ExpectMd5:
      if (!takeDigest(value, options->expectedMd5)) {
        fail(options, "bad --expect-md5 '", value, "': expected 32 hex digits");
        return false;
      }
      options->expectMd5 = true;
      return true;
    case OptionName::Timeout:
      if (!takeSeconds(value, &options->timeoutSeconds)) {
        fail(options, "bad --timeout '", value,
             "': expected whole seconds, 0 to 4294967295");
        return false;
      }
      options->timeoutGiven = true;
      return true;
    case OptionName::Seed:
      if (!takeSeed(value, &options->seed)) {
        fail(options, "bad --seed '", value,
             "': expected a whole number from 0 to 18446744073709551615");
        return false;
      }
      options->seedGiven = true;
      return true;
    case OptionName::SlowMs:
      return takeCount(options, value, "--slow-ms", "milliseconds",
                       &options->slowMs, &options->slowMsGiven);
    case OptionName::MaxErrors:
      return takeCount(options, value, "--max-errors", "reads",
                       &options->maxErrors, &options->maxErrorsGiven);
    case OptionName::MaxSlow:
      return takeCount(options, value, "--max-slow", "reads", &options->maxSlow,
                       &options->maxSlowGiven);
    case OptionName::Sweep:
      options->sweepKinds = value;
      return true;
    case OptionName::Shrink:
      options->shrink = true;
      return true;
    case OptionName::ShrinkStatus: {
      uint64_t status = 0;
      // 0 is refused here as well, since shrinkStatus 0 stands for no status asked for; 255 is the
      // highest accepted.
      if (!readNumber(value, value + stringLength(value), NumberForm::Decimal,
                      255, &status) ||
          status == 0) {
        fail(options, "bad --shrink-status '", value,
             "': expected a whole number from 1 to 255");
        return false;
      }
      options->shrinkStatus = static_cast<uint32_t>(status);
      return true;
    }
    case OptionName::Fault:
      // takeFault has already filled in the error with the reason, so calling fail() here would
      // overwrite it.
      if (takeFault(options, value)) return true;
      options->command = Command::Usage;
      return false;
    default:  // the paths, above; the emulator's own, never found
      return true;
  }
}

// The check reads the withSweep column, not this text, so a change to that column must be repeated
// here by hand. The same goes for the two texts below with withReplay and withShrink.
constexpr char SWEEP_TAKES[] =
    "--sweep gives each point's run its one fault; only --disc, --timeout, "
    "--bad-map, --stack-fill, --expect-md5, --fail-on-errors, --points, "
    "--report, --junit and --jobs with it";

constexpr char REPLAY_TAKES[] =
    "--replay takes the run's options from the report; only --disc, "
    "--map, --report, --picture, --junit, --trace, --trace-file and "
    "--stack-fill "
    "with it";

constexpr char SHRINK_TAKES[] =
    "--shrink gives its trials one plan; only --fault, --disc, --seed, "
    "--timeout, --bad-map, --stack-fill, --expect-md5, --fail-on-errors, "
    "--slow-ms, --max-errors, --max-slow and --jobs with it";

// The modes that run the program in many copies of the runner, each with
// the options it takes and the one that is its own.
struct CopiesMode {
  // A pointer to a bool member of OptionRow, read as row.*mode.takes, lets one loop serve every
  // mode with its own column.
  OptionName mode;
  bool OptionRow::*takes;       // the column of the options it takes
  const char* takesText;        // the usage error for any other
  const char* noStandardInput;  // for --disc -, which one copy would eat
  OptionName own;               // an option meaningless without it
  const char* ownAlone;         // the usage error for that one alone
};

// A mode added here is picked up by the loop in optionsAgree, but the --jobs rule there names
// sweep and shrink itself and would need the new one added.
constexpr CopiesMode COPIES_MODES[] = {
    {OptionName::Sweep, &OptionRow::withSweep, SWEEP_TAKES,
     "--sweep runs the disc in many copies; no --disc - with it",
     OptionName::Points, "--points goes with --sweep"},
    {OptionName::Shrink, &OptionRow::withShrink, SHRINK_TAKES,
     "--shrink runs the disc in many copies; no --disc - with it",
     OptionName::ShrinkStatus, "--shrink-status goes with --shrink"},
};

// The rules between options, from the table: --write-disc takes only what
// its row allows, and --check refuses what cannot mean anything for many
// images. False after a usage error.
bool optionsAgree(Options* options, const bool given[OPTION_NAME_COUNT]) {
  // Settled first and alone: when it passes, none of the later rules run. The given options
  // include --write-disc itself, so its own row must allow it too.
  if (given[static_cast<size_t>(OptionName::WriteDisc)]) {
    for (const OptionRow& row : OPTION_TABLE) {
      if (given[static_cast<size_t>(row.name)] && !row.withWriteDisc) {
        fail(options, WRITE_DISC_ALONE);
        return false;
      }
    }
    options->command = Command::WriteDisc;
    return true;
  }
  const bool check = given[static_cast<size_t>(OptionName::Check)];
  // With --check present, the replay, sweep and shrink columns are not consulted; the underCheck
  // column decides about those options instead.
  if (given[static_cast<size_t>(OptionName::Replay)] && !check) {
    for (const OptionRow& row : OPTION_TABLE) {
      if (given[static_cast<size_t>(row.name)] && !row.withReplay) {
        fail(options, REPLAY_TAKES);
        return false;
      }
    }
  }
  const bool sweep = given[static_cast<size_t>(OptionName::Sweep)];
  const bool shrink = given[static_cast<size_t>(OptionName::Shrink)];
  if (!check) {
    // Goes through the table and not the command line, so when several rules are broken the order
    // of the rows decides which error is reported.
    for (const OptionRow& row : OPTION_TABLE) {
      if (!given[static_cast<size_t>(row.name)]) continue;
      for (const CopiesMode& mode : COPIES_MODES) {
        const bool in = given[static_cast<size_t>(mode.mode)];
        if (in && !(row.*mode.takes)) {
          fail(options, mode.takesText);
          return false;
        }
        // discPath cannot be null here, because the option was given and parseOptions refuses a
        // missing value.
        if (in && row.name == OptionName::Disc &&
            stringEqual(options->discPath, "-")) {
          fail(options, mode.noStandardInput);
          return false;
        }
        if (!in && row.name == mode.own) {
          fail(options, mode.ownAlone);
          return false;
        }
      }
      // -j N counts the images of a --check, the points of a --sweep or the
      // trials of a --shrink; md5sum -c's other options mean nothing for a
      // run of one image.
      if (row.name == OptionName::Jobs && !sweep && !shrink) {
        fail(options,
             "option '--jobs' is meaningful only with --check, --sweep or "
             "--shrink");
        return false;
      }
      // --jobs is left out because the test above has already dealt with it: a sweep or a shrink
      // may use it without --check.
      if (row.underCheck == UnderCheck::Own && row.name != OptionName::Jobs) {
        fail(options, "option '", row.longName,
             "' is meaningful only with --check");
        return false;
      }
    }
  }
  for (const OptionRow& row : OPTION_TABLE) {
    // The given test must come before the path test: the path of an option not given is null,
    // while a given one is a real string to compare with "-". A per-image path is refused only
    // when it is "-".
    if (!check || !given[static_cast<size_t>(row.name)]) continue;
    if (row.underCheck == UnderCheck::Refused ||
        (row.underCheck == UnderCheck::PerImage && holdsPath(row.name) &&
         stringEqual(*pathSlot(options, row.name), "-"))) {
      fail(options, row.checkRefusal);
      return false;
    }
  }
  // Counts the faults stored in the plan. Under --check this is skipped, as the table has already
  // ruled on --shrink there.
  if (shrink && !check && options->faults.count == 0) {
    fail(options, "--shrink needs a plan to shrink: at least one --fault");
    return false;
  }
  // Applies with or without --check. It asks whether --slow-ms was given, not for its value, so
  // --slow-ms 0 satisfies it.
  if (options->maxSlowGiven && !options->slowMsGiven) {
    fail(options, "--max-slow needs --slow-ms MS to say which reads are slow");
    return false;
  }
  // Set last, after every rule has passed, so a failed rule leaves Usage in place.
  if (check) options->command = Command::Check;
  return true;
}

}  // namespace

// Matches names as findOption does, but keeps the emulator's own rows and tells where the value
// is: --map=x sets *valueInside to true, --map to false. It is left unset when nothing matches.
const OptionRow* optionRowOf(const char* argument, bool* valueInside) {
  for (const OptionRow& row : OPTION_TABLE) {
    const char* const names[2] = {row.longName, row.shortName};
    for (const char* name : names) {
      if (name == nullptr || !startsWith(argument, name)) continue;
      const char after = argument[stringLength(name)];
      if (after == '\0' || after == '=') {
        *valueInside = after == '=';
        return &row;
      }
    }
  }
  return nullptr;
}

// Must pair options with values exactly as parseOptions does, or a value could be read as an
// option. An option and its separate value reach keep in two calls, in list order; a false from
// either stops the walk.
bool keepOptions(const char* const* list, uint32_t count,
                 bool (*wanted)(uint8_t name),
                 bool (*keep)(const char* argument, void* context),
                 void* context) {
  for (uint32_t i = 0; i < count; ++i) {
    bool valueInside = false;
    const OptionRow* row = optionRowOf(list[i], &valueInside);
    if (row == nullptr) continue;  // "--" and what the parser refuses
    const bool takesNext = row->value != nullptr && !valueInside &&
                           i + 1 < count && !startsWith(list[i + 1], "--");
    if (wanted(static_cast<uint8_t>(row->name))) {
      if (!keep(list[i], context)) return false;
      if (takesNext && !keep(list[i + 1], context)) return false;
    }
    // The value is stepped over even when its option is not wanted. With --map out.txt -j 4 and
    // only jobs wanted, out.txt is skipped and keep gets -j, then 4.
    if (takesNext) ++i;
  }
  return true;
}

// Defaults go in first, so the plan is filled even when the parse stops early. Each usage error
// returns at once, which means that a mistake before --help is reported instead of the help.
void parseOptions(int argc, const char* const* argv, Options* options) {
  startOptions(options);
  bool given[OPTION_NAME_COUNT] = {};
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Tested before the table lookup, which would find no row for it and report an unknown option.
    // A closing -- with nothing after it is accepted.
    if (stringEqual(argument, "--")) {
      if (i + 1 < argc)
        fail(options, "unexpected argument '", argv[i + 1], "'");
      break;
    }
    const char* name = nullptr;
    const OptionRow* row = findOption(argument, &name);
    if (row == nullptr) {
      fail(options,
           argument[0] == '-' ? "unknown option '" : "unexpected argument '",
           argument, "'");
      return;
    }
    const size_t nameLength = stringLength(name);
    // For --map=out the name is 5 characters long, argument[5] is '=' and the value starts at
    // argument + 6. A null value means no '=', while --map= gives an empty string; the tests below
    // tell the two apart.
    const char* value =
        argument[nameLength] == '=' ? argument + nameLength + 1 : nullptr;
    // Even an empty value counts, so --trace= is refused.
    if (row->value == nullptr && value != nullptr) {
      fail(options, "option '", name, "' takes no value");
      return;
    }
    // Only a leading -- stops the next argument from being the value, so a single - can be one, as
    // in --disc -. A value that does start with -- has to be written after '='.
    if (row->value != nullptr && value == nullptr && i + 1 < argc &&
        !startsWith(argv[i + 1], "--")) {
      value = argv[++i];
    }
    if (row->value != nullptr && (value == nullptr || value[0] == '\0')) {
      fail(options, "option '", name, "' needs a value");
      return;
    }
    // Indexed by the option, not its spelling, so -j followed by --jobs counts as given twice when
    // the row allows it once.
    bool& seen = given[static_cast<size_t>(row->name)];
    if (seen && row->repeat == Repeat::Once) {
      fail(options, "option '", name, "' given twice");
      return;
    }
    seen = true;
    // An option whose row says Ends returns here too, before the rules between options, so nothing
    // typed around it can replace its command.
    if (!takeOption(options, *row, value != nullptr ? value : "") ||
        row->repeat == Repeat::Ends) {
      return;
    }
  }
  // Needed for an argument after --, which leaves the loop by break and not by return. Without
  // this test optionsAgree could replace the error or set another command over Usage.
  if (options->command == Command::Usage) return;
  optionsAgree(options, given);
}

}  // namespace standin
