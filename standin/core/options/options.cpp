#include "standin/core/options/options.h"

#include "standin/core/base/text.h"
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

enum class Name : uint8_t {
  Disc,
  WriteDisc,
  Fault,
  Trace,
  TraceFile,
  StackFill,
  ExpectMd5,
  Help,
  Version,
  Seed,
  BadMap,
  Map,
  Report,
  Picture,
  Check,
  FailOnErrors,
  Timeout,
};

struct OptionEntry {
  const char* name;
  Name which;
  bool takesValue;
};

constexpr OptionEntry OPTIONS[] = {
    {"--disc", Name::Disc, true},
    {"--write-disc", Name::WriteDisc, true},
    {"--fault", Name::Fault, true},
    {"--trace", Name::Trace, false},
    {"--stack-fill", Name::StackFill, false},
    {"--expect-md5", Name::ExpectMd5, true},
    {"--trace-file", Name::TraceFile, true},
    {"--help", Name::Help, false},
    {"-h", Name::Help, false},
    {"--version", Name::Version, false},
    {"--seed", Name::Seed, true},
    {"--bad-map", Name::BadMap, true},
    {"--map", Name::Map, true},
    {"--report", Name::Report, true},
    {"--picture", Name::Picture, true},
    {"--check", Name::Check, true},
    {"--fail-on-errors", Name::FailOnErrors, false},
    {"--timeout", Name::Timeout, true},
};

// A whole number of seconds, 0 to 4294967295, in decimal digits alone.
bool takeSeconds(const char* text, uint32_t* seconds) {
  uint64_t value;
  if (!readNumber(text, text + stringLength(text), NumberForm::Decimal,
                  0xFFFFFFFFu, &value)) {
    return false;
  }
  *seconds = static_cast<uint32_t>(value);
  return true;
}

// argument is `name` or `name=...`.
bool namesOption(const char* argument, const char* name) {
  return startsWith(argument, name) && (argument[stringLength(name)] == '\0' ||
                                        argument[stringLength(name)] == '=');
}

const char** pathSlot(Options* options, Name which) {
  switch (which) {
    case Name::Disc:
      return &options->discPath;
    case Name::WriteDisc:
      return &options->writeDiscPath;
    case Name::Map:
      return &options->mapPath;
    case Name::Report:
      return &options->reportPath;
    case Name::Picture:
      return &options->picturePath;
    default:
      return &options->checkPath;
  }
}

}  // namespace

void parseOptions(int argc, const char* const* argv, Options* options) {
  options->command = Command::Run;
  options->discPath = nullptr;
  options->writeDiscPath = nullptr;
  options->faults.count = 0;
  options->seedGiven = false;
  options->seed = 0;
  options->badMapPath = nullptr;
  options->trace = false;
  options->traceFilePath = nullptr;
  options->stackFill = false;
  options->expectMd5 = false;
  options->expectedMd5[0] = '\0';
  options->mapPath = nullptr;
  options->reportPath = nullptr;
  options->picturePath = nullptr;
  options->checkPath = nullptr;
  options->failOnErrors = false;
  options->timeoutGiven = false;
  options->timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
  options->error[0] = '\0';

  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!optionsEnded && stringEqual(argument, "--")) {
      optionsEnded = true;
      continue;
    }
    const OptionEntry* option = nullptr;
    if (optionsEnded) {
      fail(options, "unexpected argument '", argument, "'");
      return;
    }
    for (const OptionEntry& candidate : OPTIONS) {
      if (namesOption(argument, candidate.name)) option = &candidate;
    }
    if (option == nullptr) {
      if (argument[0] == '-') {
        fail(options, "unknown option '", argument, "'");
      } else {
        fail(options, "unexpected argument '", argument, "'");
      }
      return;
    }
    const char* inlineValue = argument[stringLength(option->name)] == '='
                                  ? argument + stringLength(option->name) + 1
                                  : nullptr;
    const char* value = nullptr;
    if (!option->takesValue) {
      if (inlineValue != nullptr) {
        fail(options, "option '", option->name, "' takes no value");
        return;
      }
    } else {
      if (inlineValue != nullptr) {
        value = inlineValue;
      } else if (i + 1 < argc && !startsWith(argv[i + 1], "--")) {
        value = argv[++i];
      }
      if (value == nullptr || value[0] == '\0') {
        fail(options, "option '", option->name, "' needs a value");
        return;
      }
    }

    switch (option->which) {
      case Name::Help:
        options->command = Command::Help;
        return;
      case Name::Version:
        options->command = Command::Version;
        return;
      case Name::TraceFile:
        if (options->traceFilePath != nullptr) {
          fail(options, "option '--trace-file' given twice");
          return;
        }
        options->traceFilePath = value;
        options->trace = true;
        break;
      case Name::Trace:
        options->trace = true;
        break;
      case Name::FailOnErrors:
        options->failOnErrors = true;
        break;
      case Name::StackFill:
        options->stackFill = true;
        break;
      case Name::Disc:
      case Name::WriteDisc:
      case Name::Map:
      case Name::Report:
      case Name::Picture:
      case Name::Check: {
        const char** slot = pathSlot(options, option->which);
        if (*slot != nullptr) {
          fail(options, "option '", option->name, "' given twice");
          return;
        }
        *slot = value;
        break;
      }
      case Name::ExpectMd5:
        if (options->expectMd5) {
          fail(options, "option '--expect-md5' given twice");
          return;
        }
        if (stringLength(value) != 32 ||
            !readDigest(value, 32, options->expectedMd5)) {
          fail(options, "bad --expect-md5 '", value,
               "': expected 32 hex digits");
          return;
        }
        options->expectMd5 = true;
        break;
      case Name::Timeout:
        if (options->timeoutGiven) {
          fail(options, "option '--timeout' given twice");
          return;
        }
        if (!takeSeconds(value, &options->timeoutSeconds)) {
          fail(options, "bad --timeout '", value,
               "': expected whole seconds, 0 to 4294967295");
          return;
        }
        options->timeoutGiven = true;
        break;
      case Name::Seed:
        if (options->seedGiven) {
          fail(options, "option '--seed' given twice");
          return;
        }
        if (!readNumber(value, value + stringLength(value),
                        NumberForm::DecimalOrHex, ~0ull, &options->seed)) {
          fail(options, "bad --seed '", value,
               "': expected a whole number from 0 to 18446744073709551615");
          return;
        }
        options->seedGiven = true;
        break;
      case Name::BadMap:
        if (options->badMapPath != nullptr) {
          fail(options, "option '--bad-map' given twice");
          return;
        }
        options->badMapPath = value;
        break;
      case Name::Fault: {
        Fault fault;
        if (!parseFault(value, &fault, options->error, sizeof options->error) ||
            !addFault(&options->faults, fault, options->error,
                      sizeof options->error)) {
          options->command = Command::Usage;
          return;
        }
        break;
      }
    }
  }

  const bool outputFiles = options->mapPath != nullptr ||
                           options->reportPath != nullptr ||
                           options->picturePath != nullptr;
  if (options->checkPath != nullptr && options->writeDiscPath == nullptr) {
    if (options->discPath != nullptr || options->expectMd5) {
      fail(options,
           "--check takes the images and their digests from the list; "
           "no --disc or --expect-md5 with it");
      return;
    }
    if (outputFiles) {
      fail(options,
           "--check runs many images; no --map, --report or --picture with it");
      return;
    }
    options->command = Command::Check;
  }
  if (options->writeDiscPath != nullptr) {
    if (options->discPath != nullptr || options->faults.count != 0 ||
        options->seedGiven || options->badMapPath != nullptr ||
        options->trace || options->traceFilePath != nullptr ||
        options->expectMd5 || outputFiles || options->checkPath != nullptr ||
        options->failOnErrors || options->stackFill || options->timeoutGiven) {
      fail(options,
           "--write-disc writes the built-in disc and takes no other option");
      return;
    }
    options->command = Command::WriteDisc;
  }
}

}  // namespace standin
