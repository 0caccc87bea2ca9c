// The runner's command line against an independent model of its documented
// grammar (options_model.h): for any list of arguments the parser gives a
// usage error exactly when the model does, and otherwise the same plan:
// the command, every path, the seed, the flags, the expected digest and
// each fault (kind, where, schedule or position, answer, fault text), and
// the lookup of the fault for a call. Each argument on its own also goes
// through the fault parser and must mean what the model says it means. Errors
// are one line inside their buffers, of any size; arguments and error buffers
// live in exact-size heap blocks, so a read or write past one is caught.
//
// Input: NUL-separated arguments; a piece that starts with byte 0x01
// repeats the argument before it as often as the decimal digits after it
// say (up to 1100), so that plans at the fault caps are reachable. The last
// byte picks the size of the error buffer of the fault parsers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/options_model.h"
#include "standin/core/faults/faults.h"
#include "standin/core/options/options.h"

namespace {

using standin::Command;
using standin::FaultKind;

// Repeat pieces count here too, so the longest list is the program's name, one argument and 63
// repeats of 1100 copies: 69302 entries.
constexpr size_t MAX_PIECES = 64;
// Above the model's cap of 1024 faults by call number, so one repeat piece is enough to take a
// plan past it.
constexpr size_t MAX_REPEAT = 1100;

// Bytes outside 0x20 to 0x7E become \xNN, and so does the backslash, which keeps the escapes
// unambiguous: a newline prints as \x0a, a backslash as \x5c. Reading the text as unsigned char
// keeps bytes from 0x80 up at two hex digits; a negative char would be widened to eight.
std::string printable(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Shows the first 40 arguments and then the total, since a repeat piece can make the list
// thousands long.
std::string describe(const std::vector<std::string>& args) {
  std::string out;
  size_t i = 0;
  for (; i < args.size() && i < 40; ++i) out += " '" + printable(args[i]) + "'";
  if (i < args.size())
    out += " ... (" + std::to_string(args.size()) + " arguments)";
  return out;
}

// Lets fail() print the arguments without having them passed down through the checks. It points at
// a local vector of the fuzz target, so it is set once the list is complete and cleared before
// that vector goes away.
const std::vector<std::string>* currentArgs = nullptr;

// Aborting is what makes libFuzzer report the input and keep it. The message goes through %s
// because it can hold a percent sign from an argument such as read%5=error.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n  arguments:%s\n", what.c_str(),
               currentArgs != nullptr ? describe(*currentArgs).c_str() : "");
  std::abort();
}

// One line: terminated within `size` bytes, non-empty, no line break.
void checkLine(const char* text, size_t size, const std::string& where) {
  // The search for the terminator is bounded by the buffer's size and comes first, because the
  // steps below treat the text as a string.
  const void* end = std::memchr(text, '\0', size);
  if (end == nullptr) fail(where + ": error not terminated in its buffer");
  const size_t length = static_cast<const char*>(end) - text;
  // A buffer of one byte has room for the terminator alone, so only there is an empty error
  // accepted.
  if (size > 1 && length == 0) fail(where + ": empty error");
  if (std::memchr(text, '\n', length) != nullptr ||
      std::memchr(text, '\r', length) != nullptr) {
    fail(where + ": error of more than one line: " + text);
  }
}

// Maps by name rather than by casting, so the model's enum and the parser's need not list their
// kinds in the same order. A kind added to the model needs a case here, or it falls through to
// Open below.
FaultKind kindOf(optmodel::Kind kind) {
  switch (kind) {
    case optmodel::Kind::Open:
      return FaultKind::Open;
    case optmodel::Kind::Queue:
      return FaultKind::Queue;
    case optmodel::Kind::Heap:
      return FaultKind::Heap;
    case optmodel::Kind::Alloc:
      return FaultKind::Alloc;
    case optmodel::Kind::Free:
      return FaultKind::Free;
    case optmodel::Kind::Receive:
      return FaultKind::Receive;
    case optmodel::Kind::Submit:
      return FaultKind::Submit;
    case optmodel::Kind::Reset:
      return FaultKind::Reset;
    case optmodel::Kind::Cmd86:
      return FaultKind::Cmd86;
    case optmodel::Kind::DiskId:
      return FaultKind::DiskId;
    case optmodel::Kind::Read:
      return FaultKind::Read;
    case optmodel::Kind::Partition:
      return FaultKind::Partition;
    case optmodel::Kind::Destroy:
      return FaultKind::Destroy;
  }
  return FaultKind::Open;
}

// Null prints without quotes, so it can be told from an argument that spells (null); building a
// std::string from a null pointer would be undefined.
std::string text(const char* p) {
  return p == nullptr ? "(null)" : "'" + printable(p) + "'";
}

// The names differ in one place: the model's Range is the parser's Disc.
standin::FaultWhere whereOf(optmodel::Where where) {
  switch (where) {
    case optmodel::Where::Every:
      return standin::FaultWhere::Every;
    case optmodel::Where::Calls:
      return standin::FaultWhere::Calls;
    case optmodel::Where::Range:
      return standin::FaultWhere::Disc;
    case optmodel::Where::Chance:
      return standin::FaultWhere::Chance;
  }
  return standin::FaultWhere::Every;
}

standin::FaultAnswer answerOf(optmodel::Answer answer) {
  switch (answer) {
    case optmodel::Answer::Word:
      return standin::FaultAnswer::Word;
    case optmodel::Answer::Number:
      return standin::FaultAnswer::Number;
    case optmodel::Answer::Result:
      return standin::FaultAnswer::Result;
    case optmodel::Answer::Corrupt:
      return standin::FaultAnswer::Corrupt;
    case optmodel::Answer::Slow:
      return standin::FaultAnswer::Slow;
  }
  return standin::FaultAnswer::Word;
}

// Compares the fields that the model's reading of the fault gives a meaning to. A field the form
// does not use, such as the chance of a fault placed by call number, may hold anything.
void compareFault(const standin::Fault& got, const optmodel::Fault& want,
                  const std::string& where) {
  bool same = got.kind == kindOf(want.kind) &&
              got.where == whereOf(want.where) &&
              got.answer == answerOf(want.answer);
  // A fault for every call is held to its numbers too: first 1, last 4294967295, every 1. For
  // read/3=error they are 3, 4294967295 and 3.
  if (optmodel::byCall(want)) {
    same = same && got.first == want.first && got.last == want.last &&
           got.every == want.every;
  }
  if (want.where == optmodel::Where::Range)
    same = same && got.start == want.start && got.end == want.end;
  if (want.where == optmodel::Where::Chance)
    same = same && got.chance == want.chance;
  // A word such as fail, and corrupt, carry no number. The others do: open=-1 must give
  // 0xFFFFFFFF, and read=slow:250 must give 250.
  if (want.answer != optmodel::Answer::Word &&
      want.answer != optmodel::Answer::Corrupt)
    same = same && got.value == want.value;
  same = same && standin::isDiscFault(got) == optmodel::byDiscPosition(want);
  if (!same) {
    fail(where + ": fault " + text(want.spec.c_str()) + " parsed as kind " +
         std::to_string(static_cast<int>(got.kind)) + " where " +
         std::to_string(static_cast<int>(got.where)) + " answer " +
         std::to_string(static_cast<int>(got.answer)) + " calls " +
         std::to_string(got.first) + "-" + std::to_string(got.last) + "/" +
         std::to_string(got.every) + " start " + std::to_string(got.start) +
         " end " + std::to_string(got.end) + " chance " +
         std::to_string(got.chance) + " value " + std::to_string(got.value) +
         "; the model says where " +
         std::to_string(static_cast<int>(want.where)) + " answer " +
         std::to_string(static_cast<int>(want.answer)) + " calls " +
         std::to_string(want.first) + "-" + std::to_string(want.last) + "/" +
         std::to_string(want.every) + " value " + std::to_string(want.value));
  }
  // The null test has to come first, as comparing a std::string with a null pointer is undefined.
  if (got.spec == nullptr || want.spec != got.spec)
    fail(where + ": spec text " + text(got.spec));
}

// `path` is null or the tail of one of the arguments.
void checkPath(const char* path, const std::optional<std::string>& want,
               const std::vector<std::unique_ptr<char[]>>& blocks,
               const std::vector<std::string>& args, const std::string& what) {
  if (!want) {
    if (path != nullptr)
      fail(what + " is " + text(path) + "; the model has none");
    return;
  }
  // The text is compared before the address, so a wrong path is reported as such and not as a
  // pointer outside the arguments.
  if (path == nullptr || *want != path) {
    fail(what + " is " + text(path) + "; the model says '" + printable(*want) +
         "'");
  }
  // Equal text is not enough: the path must lie inside an argument's own block. For --disc=a.iso
  // that is offset 7 of 12 characters. The terminator's position is left out, which fits the
  // model, where an empty value counts as missing. Blocks and args share their indexes, the
  // program's name being entry 0.
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (path >= blocks[i].get() && path < blocks[i].get() + args[i].size())
      return;
  }
  fail(what + " does not point into an argument");
}

const char* commandName(Command command) {
  switch (command) {
    case Command::Run:
      return "run";
    case Command::WriteDisc:
      return "write-disc";
    case Command::Help:
      return "help";
    case Command::Check:
      return "check";
    case Command::Version:
      return "version";
    case Command::Usage:
      return "usage error";
  }
  return "unknown";
}

Command expectedCommand(optmodel::Command command) {
  switch (command) {
    case optmodel::Command::Run:
      return Command::Run;
    case optmodel::Command::WriteDisc:
      return Command::WriteDisc;
    case optmodel::Command::Help:
      return Command::Help;
    case optmodel::Command::Check:
      return Command::Check;
    case optmodel::Command::Version:
      return Command::Version;
    case optmodel::Command::Usage:
      return Command::Usage;
  }
  return Command::Usage;
}

// The caller fills the options with 0xA5 before parsing, so a field compared here that the parser
// leaves unset shows up as a difference. The command is settled first, because it decides which
// other fields have a meaning.
void comparePlan(const standin::Options& got, const optmodel::Plan& want,
                 const std::vector<std::unique_ptr<char[]>>& blocks,
                 const std::vector<std::string>& args) {
  // The parser's error text is printed only when it reports a usage error. The model keeps Run as
  // the command for --replay and --sweep, so the parser must say Run for them as well.
  if (got.command != expectedCommand(want.command)) {
    fail(std::string("the parser says ") + commandName(got.command) +
         (got.command == Command::Usage ? " (" : "") +
         (got.command == Command::Usage ? got.error : "") +
         (got.command == Command::Usage ? ")" : "") + "; the model says " +
         commandName(expectedCommand(want.command)) +
         (want.why.empty() ? "" : " (" + want.why + ")"));
  }
  // Both sides refuse the line. The wording is the parser's own, so only the form of the error is
  // checked, not its match with the model's reason.
  if (got.command == Command::Usage) {
    checkLine(got.error, sizeof got.error, "parseOptions");
    return;
  }
  // The model returns a fresh plan at --help or --version, dropping the options read before it, so
  // there is nothing to compare the fields with.
  if (got.command == Command::Help || got.command == Command::Version) return;
  // The buffer starts out filled with 0xA5, so the parser must store the empty string itself when
  // it succeeds.
  if (got.error[0] != '\0') fail("an error on a plan");
  const std::vector<std::unique_ptr<char[]>>& b = blocks;
  checkPath(got.discPath, want.disc, b, args, "--disc");
  checkPath(got.writeDiscPath, want.writeDisc, b, args, "--write-disc");
  checkPath(got.badMapPath, want.badMap, b, args, "--bad-map");
  checkPath(got.traceFilePath, want.traceFile, b, args, "--trace-file");
  checkPath(got.mapPath, want.map, b, args, "--map");
  checkPath(got.reportPath, want.report, b, args, "--report");
  checkPath(got.picturePath, want.picture, b, args, "--picture");
  checkPath(got.checkPath, want.check, b, args, "--check");
  checkPath(got.junitPath, want.junit, b, args, "--junit");
  checkPath(got.expectMapPath, want.expectMap, b, args, "--expect-map");
  checkPath(got.expectConsolePath, want.expectConsole, b, args,
            "--expect-console");
  // Presence and value are separate checks: --slow-ms 0 is given with value 0, which is not the
  // same as leaving the option out. The value is ignored when the option is absent.
  const auto threshold = [&](bool given, uint32_t value,
                             const std::optional<uint32_t>& wanted,
                             const char* name) {
    if (given != wanted.has_value() || (wanted && value != *wanted)) {
      fail(std::string(name) + ": the parser has " + std::to_string(given) +
           "/" + std::to_string(value));
    }
  };
  threshold(got.slowMsGiven, got.slowMs, want.slowMs, "--slow-ms");
  threshold(got.maxErrorsGiven, got.maxErrors, want.maxErrors, "--max-errors");
  threshold(got.maxSlowGiven, got.maxSlow, want.maxSlow, "--max-slow");
  if (got.seedGiven != want.seed.has_value() ||
      (want.seed && got.seed != *want.seed)) {
    fail("--seed: the parser has " + std::to_string(got.seedGiven) + "/" +
         std::to_string(got.seed));
  }
  // Unlike the seed, the timeout is compared even when it is not given: the parser must then have
  // filled in 10.
  if (got.timeoutGiven != want.timeout.has_value() ||
      got.timeoutSeconds != want.timeout.value_or(10)) {
    fail("--timeout: the parser has " + std::to_string(got.timeoutGiven) + "/" +
         std::to_string(got.timeoutSeconds));
  }
  // A setting other than the three named ones becomes the empty string, the model's word for none.
  // When several are given the last one counts, so --quiet --warn must end as warn.
  const char* verbosity =
      got.checkVerbosity == standin::CheckVerbosity::Quiet    ? "quiet"
      : got.checkVerbosity == standin::CheckVerbosity::Status ? "status"
      : got.checkVerbosity == standin::CheckVerbosity::Warn   ? "warn"
                                                              : "";
  if (verbosity != want.verbosity) fail("--quiet, --status, --warn differ");
  if (got.checkStrict != want.strict) fail("--strict differs");
  if (got.checkIgnoreMissing != want.ignoreMissing)
    fail("--ignore-missing differs");
  // Zero can stand for "not given" because the option itself takes only 1 to 64.
  if (got.jobs != want.jobs.value_or(0)) fail("--jobs differs");
  // The model turns tracing on for --trace-file too, so this flag must be set even when --trace is
  // absent.
  if (got.trace != want.trace) fail("--trace flag differs");
  if (got.stackFill != want.stackFill) fail("--stack-fill flag differs");
  if (got.failOnErrors != want.failOnErrors)
    fail("--fail-on-errors flag differs");
  if (got.expectMd5 != want.expectedMd5.has_value())
    fail("--expect-md5 given differs");
  // Looking at up to 33 characters makes a digest without its terminator after 32 digits come out
  // too long and differ. The model holds lower case, so upper-case digits on the command line must
  // arrive converted.
  if (want.expectedMd5 &&
      std::string(got.expectedMd5, strnlen(got.expectedMd5, 33)) !=
          *want.expectedMd5) {
    fail("--expect-md5 digest differs");
  }
  // The counts must agree before the loop below, which uses the parser's count to index the
  // model's list.
  if (got.faults.count != want.faults.size()) {
    fail("the parser's plan has " + std::to_string(got.faults.count) +
         " faults; the model's " + std::to_string(want.faults.size()));
  }
  for (uint32_t i = 0; i < got.faults.count; ++i) {
    compareFault(got.faults.faults[i], want.faults[i],
                 "plan fault " + std::to_string(i));
  }
}

// The lookup's rule, written out: of the faults the kernel's model drive
// answers (placed by call number, not corrupt or slow), the first with a
// schedule that covers the call, else the first for every call.
const standin::Fault* expectedFault(const standin::FaultPlan& plan,
                                    FaultKind kind, uint32_t call,
                                    const optmodel::Plan& model) {
  // With read=error and read@4=timeout, call 4 finds the second fault in the first pass; call 5
  // finds nothing there and gets read=error from the second.
  for (const bool scheduled : {true, false}) {
    for (uint32_t i = 0; i < plan.count; ++i) {
      const optmodel::Fault& f = model.faults[i];
      if (kindOf(f.kind) == kind && !optmodel::byDiscPosition(f) &&
          (f.where == optmodel::Where::Calls) == scheduled &&
          optmodel::covers(f, call)) {
        // Entry i of the parser's plan is the same fault as entry i of the model's, which
        // comparePlan has established, so the model chooses and the parser's own entry is
        // returned.
        return &plan.faults[i];
      }
    }
  }
  return nullptr;
}

// Tries the calls at the borders of the schedules, where an off-by-one would show, and tries them
// for every kind, not just the kind that has the schedule. It relies on comparePlan having passed
// for the same two plans.
void checkLookup(const standin::FaultPlan& plan, const optmodel::Plan& model) {
  for (uint32_t k = 0; k < standin::FAULT_KIND_COUNT; ++k) {
    const auto kind = static_cast<FaultKind>(k);
    // Calls tried whatever the plan holds: the first two, 6, where /2 and /3 first meet, and the
    // highest call number there is.
    std::vector<uint32_t> calls{1, 2, 6, 0xFFFFFFFFu};
    // Only the first 64 faults supply borders, which limits the list to 4 + 64 * 5 = 324 calls a
    // kind even for a plan at its cap.
    for (uint32_t i = 0; i < plan.count && i < 64; ++i) {
      const optmodel::Fault& f = model.faults[i];
      // Corrupt and slow faults with a schedule pass this test, though the lookup must not return
      // them, so their calls check that they are skipped.
      if (f.where != optmodel::Where::Calls) continue;
      calls.push_back(f.first);
      calls.push_back(f.last);
      // The guards keep the arithmetic inside the range of call numbers: no call 0 below the
      // first, no wrap to 0 above the last, and no overflow in doubling, as 2 * 0x7FFFFFFF still
      // fits. For /3 this adds 3, 4294967295, 2 and 6.
      if (f.first > 1) calls.push_back(f.first - 1);
      if (f.last < 0xFFFFFFFFu) calls.push_back(f.last + 1);
      if (f.every > 1 && f.every <= 0x7FFFFFFFu) calls.push_back(2 * f.every);
    }
    for (const uint32_t call : calls) {
      // The comparison is of addresses, so with two equal faults in the plan, returning the later
      // one is a failure.
      if (standin::findFault(&plan, kind, call) !=
          expectedFault(plan, kind, call, model)) {
        fail("findFault picks the wrong fault for kind " + std::to_string(k) +
             " call " + std::to_string(call));
      }
    }
  }
}

// One argument as a fault on its own, with an error buffer of `size`.
void checkSpec(const char* argument, size_t size) {
  const std::optional<optmodel::Fault> want = optmodel::readSpec(argument);
  const std::unique_ptr<char[]> error(new char[size]);
  const std::string where = std::string("spec '") + printable(argument) + "'";

  standin::Fault fault;
  // The 0xA5 fill makes a needed field that parseFault leaves unset differ from the model, and
  // leaves no zero byte in the error buffer that could pass for a terminator.
  std::memset(&fault, 0xA5, sizeof fault);
  std::memset(error.get(), 0xA5, size);
  const bool parsed = standin::parseFault(argument, &fault, error.get(), size);
  if (parsed != want.has_value()) {
    // The error has not been checked for its terminator at this point, hence the bounded length.
    fail(where +
         (parsed ? ": parseFault accepts it; the model does not"
                 : ": parseFault refuses it (" +
                       std::string(error.get(), strnlen(error.get(), size)) +
                       "); the model takes it"));
  }
  if (parsed) {
    compareFault(fault, *want, where);
  } else {
    checkLine(error.get(), size, where + ": parseFault");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  // Taken before the rest is consumed, because nothing would be left afterwards.
  // FuzzedDataProvider draws integers from the end of the data, so the arguments' text still
  // starts at the first byte. The lower limit of 1 leaves room for a terminator.
  const size_t errorSize = data.ConsumeIntegralInRange<size_t>(1, 64);

  // Entry 0 is the program's name; the model is handed the list without it.
  std::vector<std::string> arguments{"dvdtest"};
  const std::string rest = data.ConsumeRemainingBytesAsString();
  size_t pieces = 0;
  for (size_t at = 0; at < rest.size() && pieces < MAX_PIECES; ++pieces) {
    size_t end = rest.find('\0', at);
    if (end == std::string::npos) end = rest.size();
    const std::string piece = rest.substr(at, end - at);
    at = end + 1;
    if (!piece.empty() && piece[0] == '\x01') {
      size_t count = 0;
      // Reading stops at the first character that is not a digit, and no digits mean no copies.
      // Capping at each step keeps the product small: 2000 goes 2, 20, 200, 1100.
      for (size_t i = 1; i < piece.size() && piece[i] >= '0' && piece[i] <= '9';
           ++i) {
        count = std::min(MAX_REPEAT,
                         count * 10 + static_cast<size_t>(piece[i] - '0'));
      }
      // With only the program's name in the list there is nothing to repeat, and the piece is
      // ignored.
      if (arguments.size() > 1) {
        // A copy, because a reference into the vector would dangle once push_back moves its
        // storage. The copies come on top of the original: after --fault=alloc=fail, a count of
        // 1023 reaches the cap of 1024 exactly and 1024 goes one past it.
        const std::string last = arguments.back();
        for (size_t i = 0; i < count; ++i) arguments.push_back(last);
      }
      continue;
    }
    arguments.push_back(piece);
  }
  // A final NUL gives a last, empty argument.
  if (!rest.empty() && rest.back() == '\0' && pieces < MAX_PIECES)
    arguments.emplace_back();

  // These blocks own the text that argv and the parsed paths point into, so they must outlive the
  // comparison. The characters stay where they are when the outer vector grows.
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    blocks.emplace_back(new char[argument.size() + 1]);
    std::memcpy(blocks.back().get(), argument.c_str(), argument.size() + 1);
    argv.push_back(blocks.back().get());
  }
  currentArgs = &arguments;

  // Being static, the options keep the previous input's plan until the fill on the next line
  // overwrites it, which has to happen before each parse.
  static standin::Options options;
  std::memset(&options, 0xA5, sizeof options);
  standin::parseOptions(static_cast<int>(argv.size()), argv.data(), &options);
  const optmodel::Plan want = optmodel::parse(
      std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  comparePlan(options, want, blocks, arguments);
  // For the other commands comparePlan does not vouch for a fault list to look up in: it returns
  // early on a usage error, --help and --version, and --write-disc takes no faults.
  if (options.command == Command::Run || options.command == Command::Check)
    checkLookup(options.faults, want);

  // Each distinct argument as a fault on its own.
  for (size_t i = 1; i < argv.size(); ++i) {
    // Only equal neighbours are skipped, which reduces a repeated run to one check. The test on i
    // keeps a first argument that equals the program's name from being skipped.
    if (i > 1 && arguments[i] == arguments[i - 1]) continue;
    checkSpec(argv[i], errorSize);
  }
  currentArgs = nullptr;
  return 0;
}
