/*
 * Turns the command line into an Options record and holds the help text. parseOptions resets the
 * record, then walks the arguments once: each is matched against the OPTIONS table, its value is
 * found, and a switch on the table's Name stores it. The first bad argument sets Command::Usage
 * and ends the parse, so callers must look at `command` before relying on the other fields. Rules
 * about options that exclude each other wait until the whole line has been read.
 */
#include "standin/core/options.h"

#include "standin/core/text.h"

namespace standin {

// Kept by hand apart from the OPTIONS table below: an option added or renamed there has to be
// changed here too.
const char USAGE_TEXT[] =
    "Usage: dvdtest [OPTION]...\n"
    "Runs the drive test program on a stand-in kernel and drive. Standard\n"
    "output is exactly the program's debug console; dvdtest's own words go\n"
    "to standard error.\n"
    "\n"
    "  --disc FILE        serve this raw disc image instead of the built-in\n"
    "  --write-disc FILE  write the built-in disc image to FILE and exit\n"
    "  --fault SPEC       make a kernel call or drive command fail; "
    "repeatable\n"
    "  --trace            log every kernel call and console request to stderr\n"
    "  --expect-md5 HEX   exit 1 unless the console's \"MD5 Sum: \" line is "
    "HEX\n"
    "  --help             show this help and exit\n"
    "\n"
    "SPEC: open=N  queue=fail  heap=fail  destroy=return\n"
    "      alloc[@K]=fail  free[@K]=fail  receive[@K]=fail  "
    "submit[@K]=refuse\n"
    "      reset[@K]=R  cmd86[@K]=R  diskid[@K]=R  read[@K]=R  "
    "partition[@K]=R\n"
    "  @K: only the K-th call of the kind, from 1 (default: every call)\n"
    "  R:  the drive's answer: timeout, error or a number\n"
    "\n"
    "Exit status: 0 the program's thread ended; 1 --expect-md5 failed;\n"
    "2 usage error or unreadable disc image; 3 the program stopped in exit;\n"
    "4 the program hung and was stopped.\n";

namespace {

// `second` is what the user typed, if anything: escaped, so that a line
// break or a control byte in it cannot split or garble the error line.
void fail(Options* options, const char* first, const char* second = "",
          const char* third = "") {
  Text text = textOver(options->error, sizeof options->error);
  textPut(&text, first);
  textPutEscaped(&text, second, stringLength(second));
  textPut(&text, third);
  // Only records the failure; the caller must return at once, or a later argument could replace
  // the command.
  options->command = Command::Usage;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// 32 hex digits, stored in lower case.
bool takeDigest(const char* hex, char out[33]) {
  // A NUL is no hex digit, so a short string ends the loop at its terminator and is not read past
  // it. On failure `out` may be partly written and unterminated.
  for (int i = 0; i < 32; ++i) {
    if (!isHexDigit(hex[i])) return false;
    // For 'C': 67 - 65 + 97 = 99, which is 'c'.
    out[i] = (hex[i] >= 'A' && hex[i] <= 'F')
                 ? static_cast<char>(hex[i] - 'A' + 'a')
                 : hex[i];
  }
  out[32] = '\0';
  // Refuses a 33rd character, so that a longer string is not cut to a valid digest.
  return hex[32] == '\0';
}

enum class Name : uint8_t { Disc, WriteDisc, Fault, Trace, ExpectMd5, Help };

struct OptionEntry {
  const char* name;
  Name which;
  bool takesValue;
};

// Each row needs a case in parseOptions' switch; `takesValue` decides there whether a value is
// demanded or refused.
constexpr OptionEntry OPTIONS[] = {
    {"--disc", Name::Disc, true},
    {"--write-disc", Name::WriteDisc, true},
    {"--fault", Name::Fault, true},
    {"--trace", Name::Trace, false},
    {"--expect-md5", Name::ExpectMd5, true},
    {"--help", Name::Help, false},
};

// argument is `name` or `name=...`.
bool namesOption(const char* argument, const char* name) {
  // The character after the prefix decides: "--disc=a" names "--disc", but "--discs" does not.
  return startsWith(argument, name) && (argument[stringLength(name)] == '\0' ||
                                        argument[stringLength(name)] == '=');
}

}  // namespace

// The paths stored are pointers into argv, not copies, so argv must outlive `options`.
void parseOptions(int argc, const char* const* argv, Options* options) {
  options->command = Command::Run;
  options->discPath = nullptr;
  options->writeDiscPath = nullptr;
  options->faults.count = 0;
  options->trace = false;
  options->expectMd5 = false;
  options->expectedMd5[0] = '\0';
  options->error[0] = '\0';

  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const OptionEntry* option = nullptr;
    for (const OptionEntry& candidate : OPTIONS) {
      if (namesOption(argument, candidate.name)) option = &candidate;
    }
    if (option == nullptr) {
      // Only the wording differs; an empty argument counts as unexpected.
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
      // "--disc=--x" can give a value starting with "--"; as a separate word it would be taken for
      // the next option, and "--disc --trace" fails for want of a value. A single dash is
      // accepted.
      if (inlineValue != nullptr) {
        value = inlineValue;
      } else if (i + 1 < argc && !startsWith(argv[i + 1], "--")) {
        // Steps `i` too, so that the loop does not parse the value as an argument.
        value = argv[++i];
      }
      // Also catches "--disc=", whose value is empty.
      if (value == nullptr || value[0] == '\0') {
        fail(options, "option '", option->name, "' needs a value");
        return;
      }
    }

    switch (option->which) {
      case Name::Help:
        options->command = Command::Help;
        // Skips the rest of the line and the --write-disc check, so errors after --help go
        // unreported while those before it still win.
        return;
      case Name::Trace:
        options->trace = true;
        break;
      case Name::Disc:
      case Name::WriteDisc: {
        const char** slot = option->which == Name::Disc
                                ? &options->discPath
                                : &options->writeDiscPath;
        // Null means not given yet, which holds because a missing value was refused above.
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
        if (!takeDigest(value, options->expectedMd5)) {
          fail(options, "bad --expect-md5 '", value,
               "': expected 32 hex digits");
          return;
        }
        // Set only once the digest is accepted; it also marks the option as given for the test
        // above.
        options->expectMd5 = true;
        break;
      case Name::Fault: {
        Fault fault;
        // addFault runs only if the parse succeeded. Both get the error buffer, so just the
        // command is set here.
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

  // Checked after the loop because the conflicting option may come before or after --write-disc.
  if (options->writeDiscPath != nullptr) {
    if (options->discPath != nullptr || options->faults.count != 0 ||
        options->trace || options->expectMd5) {
      fail(options,
           "--write-disc writes the built-in disc and takes no other option");
      return;
    }
    options->command = Command::WriteDisc;
  }
}

}  // namespace standin
