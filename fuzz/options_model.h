// An independent model of the runner's documented command line (dvdtest
// --help, man/dvdtest.1, the README's option and fault tables), written
// from those texts with the standard library and sharing no code with the
// stand-in's parser. The options fuzz target compares the two on every
// input.
//
// Choices where the documentation leaves a case open, and what the model
// does (following the parser, since the texts say nothing else):
//  - A value is `--opt=V` or the next argument; a next argument that starts
//    with "--" is not taken as a value, and an empty value is a missing one.
//  - `--help`, `-h` and `--version` win over what follows them; what comes
//    before is read argument by argument, so a bad argument before them is
//    still a usage error, but the rules about the whole line (what
//    --write-disc and --check take no other option with) are not applied.
//  - A hex number is "0x" or "0X" and at least one hex digit of either case;
//    any number may have leading zeros. K and MS are decimal only; open=N is
//    decimal with an optional '-', or hex when not negative.
//  - A fault given twice with the same answer is kept twice in the plan and
//    counts twice towards its cap (1024 by call number, 64 by disc position:
//    ranges, chances, corrupt and slow); a range @K-L or an every-N-th /N
//    counts once, whatever calls it covers.
//  - Two faults of one kind placed by call number (none, @K, @K-L, /N) that
//    can answer one call differently disagree: both for every call, or both
//    with schedules that share a call (read@3-5 and read@4, read/2 and
//    read/3 at 6); a fault for every call shares no call with a schedule
//    (the schedule wins its calls). The disagreement is a usage error at
//    the option that makes it. Range and chance faults follow the
//    documented precedence and never disagree.
// Where the documentation and the parser differ (a real question for the
// documentation or the parser), the model follows the parser under one of
// the named switches below, so that the difference stays visible.
#ifndef IOP_FUZZ_OPTIONS_MODEL_H
#define IOP_FUZZ_OPTIONS_MODEL_H

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace optmodel {

// The man page: "An unknown option, a stray argument, an option without its
// value or given twice is a usage error". The parser takes a flag (--trace,
// --stack-fill, --fail-on-errors) given twice; the model does too.
inline constexpr bool REPEATED_FLAGS_ACCEPTED = true;

// The README and the manual: 64 faults by disc position (ranges, chances,
// corrupt and slow faults).
inline constexpr size_t DISC_FAULT_CAP = 64;

inline constexpr size_t FAULT_CAP = 1024;

// The drive's answers by name (the drive protocol's numbers).
inline constexpr uint32_t RESULT_ERROR = 2;
inline constexpr uint32_t RESULT_TIMEOUT = 0x10;

enum class Command { Run, WriteDisc, Help, Check, Version, Usage };

// The kinds of the call-number faults, in the order of --help's SPEC list.
enum class Kind {
  Open,
  Queue,
  Heap,
  Alloc,
  Free,
  Receive,
  Submit,
  Reset,
  Cmd86,
  DiskId,
  Read,
  Partition,
  Destroy
};

// Where a fault applies: every call, a schedule of calls (@K, @K-L, /N),
// a range of disc bytes, a chance per read.
enum class Where { Every, Calls, Range, Chance };
enum class Answer { Word, Number, Result, Corrupt, Slow };

inline constexpr uint32_t LAST_CALL = 0xFFFFFFFFu;

struct Fault {
  std::string spec;
  Kind kind;
  Where where = Where::Every;
  Answer answer = Answer::Word;
  // Every and Calls: the calls from `first` to `last` that `every` divides.
  uint32_t first = 1;
  uint32_t last = LAST_CALL;
  uint32_t every = 1;
  uint64_t start = 0;  // Range: disc bytes [start, end)
  uint64_t end = 0;
  uint32_t chance = 0;  // Chance, hundredths of a percent
  uint32_t value = 0;   // open's N (two's complement), the drive result, or
                        // slow's milliseconds
};

// Faults by disc position, which the drive of the runner answers and which
// have a cap of their own.
inline bool byDiscPosition(const Fault& f) {
  return f.where == Where::Range || f.where == Where::Chance ||
         f.answer == Answer::Corrupt || f.answer == Answer::Slow;
}

inline bool byCall(const Fault& f) {
  return f.where == Where::Every || f.where == Where::Calls;
}

inline bool covers(const Fault& f, uint32_t call) {
  return byCall(f) && call >= f.first && call <= f.last && call % f.every == 0;
}

// Two faults can answer one call of their kind differently.
inline bool disagree(const Fault& a, const Fault& b) {
  if (a.kind != b.kind || !byCall(a) || !byCall(b) || a.where != b.where)
    return false;
  if (a.answer == b.answer && a.value == b.value) return false;
  if (a.where == Where::Every) return true;
  const uint64_t low = std::max(a.first, b.first);
  const uint64_t high = std::min(a.last, b.last);
  const uint64_t step = std::lcm<uint64_t>(a.every, b.every);
  const uint64_t met = (low + step - 1) / step * step;
  return met <= high;
}

struct Plan {
  Command command = Command::Run;
  std::optional<std::string> disc, writeDisc, badMap, traceFile, map, report,
      picture, check, junit, expectMap, expectConsole, replay, sweep, points;
  // Thresholds: whole decimal numbers from 0 to 4294967295.
  std::optional<uint32_t> slowMs, maxErrors, maxSlow;
  std::optional<uint64_t> seed;
  std::optional<uint32_t> timeout;  // --timeout SECONDS; 10 when not given
  std::optional<std::string> expectedMd5;  // lower case
  std::vector<Fault> faults;               // in the order given
  bool trace = false;
  bool stackFill = false;
  bool failOnErrors = false;
  // md5sum -c's own, only with --check: the last of --quiet, --status and
  // --warn given ("" for none), --strict, --ignore-missing; and -j N, with
  // --check or --sweep.
  std::string verbosity;
  bool strict = false;
  bool ignoreMissing = false;
  std::optional<uint32_t> jobs;
  bool checkOwn = false;  // any of them but -j N given
  std::string why;        // for a usage error: what the model found
};

// --- Numbers -------------------------------------------------------------

template <typename T>
std::optional<T> digits(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Decimal, or hex after 0x / 0X. Unsigned: no sign is taken.
template <typename T>
std::optional<T> number(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    return digits<T>(text.substr(2), 16);
  }
  return digits<T>(text, 10);
}

// open's N: a signed 32-bit number.
inline std::optional<uint32_t> signedN(std::string_view text) {
  if (!text.empty() && text[0] == '-') {
    const auto n = digits<int32_t>(text, 10);  // from_chars takes the '-'
    if (!n) return std::nullopt;
    return static_cast<uint32_t>(*n);
  }
  const auto n = number<uint32_t>(text);
  if (!n || *n > 0x7FFFFFFFu) return std::nullopt;
  return *n;
}

// R: timeout, error or a number from 0 to 4294967295.
inline std::optional<uint32_t> driveResult(std::string_view text) {
  if (text == "timeout") return RESULT_TIMEOUT;
  if (text == "error") return RESULT_ERROR;
  return number<uint32_t>(text);
}

// K: 1 to 4294967295, decimal.
inline std::optional<uint32_t> callNumber(std::string_view text) {
  const auto k = digits<uint32_t>(text, 10);
  if (!k || *k == 0) return std::nullopt;
  return k;
}

// P: 0 to 100 percent with at most two decimals, in hundredths.
inline std::optional<uint32_t> percent(std::string_view text) {
  const size_t point = text.find('.');
  const auto whole = digits<uint32_t>(text.substr(0, point), 10);
  if (!whole || *whole > 100) return std::nullopt;
  uint32_t hundredths = 0;
  if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 2) return std::nullopt;
    const auto f = digits<uint32_t>(fraction, 10);
    if (!f) return std::nullopt;
    hundredths = fraction.size() == 1 ? *f * 10 : *f;
  }
  const uint32_t total = *whole * 100 + hundredths;
  if (total > 10000) return std::nullopt;
  return total;
}

// --- Faults ---------------------------------------------------------------

enum class ValueForm { Word, Signed, Result };

struct KindInfo {
  std::string_view name;
  Kind kind;
  bool takesK;  // @K, @K-L and /N
  ValueForm form;
  std::string_view word;
};

inline constexpr KindInfo KINDS[] = {
    {"open", Kind::Open, false, ValueForm::Signed, ""},
    {"queue", Kind::Queue, false, ValueForm::Word, "fail"},
    {"heap", Kind::Heap, false, ValueForm::Word, "fail"},
    {"destroy", Kind::Destroy, false, ValueForm::Word, "return"},
    {"alloc", Kind::Alloc, true, ValueForm::Word, "fail"},
    {"free", Kind::Free, true, ValueForm::Word, "fail"},
    {"receive", Kind::Receive, true, ValueForm::Word, "fail"},
    {"submit", Kind::Submit, true, ValueForm::Word, "refuse"},
    {"reset", Kind::Reset, true, ValueForm::Result, ""},
    {"cmd86", Kind::Cmd86, true, ValueForm::Result, ""},
    {"diskid", Kind::DiskId, true, ValueForm::Result, ""},
    {"read", Kind::Read, true, ValueForm::Result, ""},
    {"partition", Kind::Partition, true, ValueForm::Result, ""},
};

// A read's answer A: R, corrupt or slow:MS.
inline bool readAnswer(std::string_view text, Fault& out) {
  if (text == "corrupt") {
    out.answer = Answer::Corrupt;
    return true;
  }
  if (text.starts_with("slow:")) {
    const auto ms = digits<uint32_t>(text.substr(5), 10);
    if (!ms || *ms > 60000) return false;
    out.answer = Answer::Slow;
    out.value = *ms;
    return true;
  }
  const auto r = driveResult(text);
  if (!r) return false;
  out.answer = Answer::Result;
  out.value = *r;
  return true;
}

// One SPEC read alone: KIND[WHERE]=ANSWER, or nothing (a usage error).
inline std::optional<Fault> readSpec(std::string_view spec) {
  const size_t equals = spec.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view head = spec.substr(0, equals);
  const std::string_view answer = spec.substr(equals + 1);
  Fault f;
  f.spec = std::string(spec);

  // read:START-END=A and read%P=A.
  if (head.starts_with("read:")) {
    const std::string_view range = head.substr(5);
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto start = number<uint64_t>(range.substr(0, dash));
    const auto end = number<uint64_t>(range.substr(dash + 1));
    if (!start || !end || *end <= *start) return std::nullopt;
    f.kind = Kind::Read;
    f.where = Where::Range;
    f.start = *start;
    f.end = *end;
    if (!readAnswer(answer, f)) return std::nullopt;
    return f;
  }
  if (head.starts_with("read%")) {
    const auto p = percent(head.substr(5));
    if (!p) return std::nullopt;
    f.kind = Kind::Read;
    f.where = Where::Chance;
    f.chance = *p;
    if (!readAnswer(answer, f)) return std::nullopt;
    return f;
  }

  const size_t mark = head.find_first_of("@/");
  const std::string_view name = head.substr(0, mark);
  const KindInfo* info = nullptr;
  for (const KindInfo& k : KINDS) {
    if (k.name == name) info = &k;
  }
  if (info == nullptr) return std::nullopt;
  f.kind = info->kind;
  if (mark != std::string_view::npos) {
    if (!info->takesK) return std::nullopt;
    const std::string_view schedule = head.substr(mark + 1);
    f.where = Where::Calls;
    if (head[mark] == '/') {
      // Every N-th call: N, 2N, 3N, ...
      const auto n = callNumber(schedule);
      if (!n) return std::nullopt;
      f.first = *n;
      f.every = *n;
    } else {
      const size_t dash = schedule.find('-');
      const auto k = callNumber(schedule.substr(0, dash));
      if (!k) return std::nullopt;
      f.first = f.last = *k;
      if (dash != std::string_view::npos) {
        const auto l = callNumber(schedule.substr(dash + 1));
        if (!l || *l < *k) return std::nullopt;
        f.last = *l;
      }
    }
  }
  if (info->kind == Kind::Read) {
    if (!readAnswer(answer, f)) return std::nullopt;
    return f;
  }
  switch (info->form) {
    case ValueForm::Word:
      if (answer != info->word) return std::nullopt;
      f.answer = Answer::Word;
      break;
    case ValueForm::Signed: {
      const auto n = signedN(answer);
      if (!n) return std::nullopt;
      f.answer = Answer::Number;
      f.value = *n;
      break;
    }
    case ValueForm::Result: {
      const auto r = driveResult(answer);
      if (!r) return std::nullopt;
      f.answer = Answer::Result;
      f.value = *r;
      break;
    }
  }
  return f;
}

// --- The command line ----------------------------------------------------

enum class Opt {
  Disc,
  WriteDisc,
  Fault,
  Trace,
  TraceFile,
  StackFill,
  ExpectMd5,
  Seed,
  BadMap,
  Map,
  Report,
  Picture,
  Check,
  FailOnErrors,
  Timeout,
  Junit,
  ExpectMap,
  ExpectConsole,
  SlowMs,
  MaxErrors,
  MaxSlow,
  Jobs,
  Quiet,
  Status,
  Warn,
  Strict,
  IgnoreMissing,
  Replay,
  Sweep,
  Points,
  Help,
  Version
};

struct OptInfo {
  std::string_view name;
  Opt opt;
  bool takesValue;
};

inline constexpr OptInfo OPTS[] = {
    {"--disc", Opt::Disc, true},
    {"--write-disc", Opt::WriteDisc, true},
    {"--fault", Opt::Fault, true},
    {"--trace", Opt::Trace, false},
    {"--trace-file", Opt::TraceFile, true},
    {"--stack-fill", Opt::StackFill, false},
    {"--expect-md5", Opt::ExpectMd5, true},
    {"--seed", Opt::Seed, true},
    {"--bad-map", Opt::BadMap, true},
    {"--map", Opt::Map, true},
    {"--report", Opt::Report, true},
    {"--picture", Opt::Picture, true},
    {"--check", Opt::Check, true},
    {"--fail-on-errors", Opt::FailOnErrors, false},
    {"--timeout", Opt::Timeout, true},
    {"--junit", Opt::Junit, true},
    {"--expect-map", Opt::ExpectMap, true},
    {"--expect-console", Opt::ExpectConsole, true},
    {"--slow-ms", Opt::SlowMs, true},
    {"--max-errors", Opt::MaxErrors, true},
    {"--max-slow", Opt::MaxSlow, true},
    {"--jobs", Opt::Jobs, true},
    {"-j", Opt::Jobs, true},
    {"--quiet", Opt::Quiet, false},
    {"--status", Opt::Status, false},
    {"--warn", Opt::Warn, false},
    {"-w", Opt::Warn, false},
    {"--strict", Opt::Strict, false},
    {"--ignore-missing", Opt::IgnoreMissing, false},
    {"--replay", Opt::Replay, true},
    {"--sweep", Opt::Sweep, true},
    {"--points", Opt::Points, true},
    {"--help", Opt::Help, false},
    {"-h", Opt::Help, false},
    {"--version", Opt::Version, false},
};

inline Plan usage(std::string why) {
  Plan plan;
  plan.command = Command::Usage;
  plan.why = std::move(why);
  return plan;
}

inline std::optional<std::string> md5Hex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  std::string out;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      out += c;
    } else if (c >= 'A' && c <= 'F') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The arguments after the program's name.
inline Plan parse(const std::vector<std::string>& args) {
  Plan plan;
  bool sawFlag[3] = {false, false, false};  // trace, stack-fill, fail-on-errors
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      if (i + 1 != args.size()) return usage("an argument after --");
      break;
    }
    const size_t equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    const OptInfo* info = nullptr;
    for (const OptInfo& o : OPTS) {
      if (o.name == name) info = &o;
    }
    if (info == nullptr) return usage("unknown option or stray argument");
    std::string value;
    if (!info->takesValue) {
      if (equals != std::string::npos) return usage("a flag with a value");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      value = args[++i];
    }
    if (info->takesValue && value.empty())
      return usage("an option without its value");

    auto once = [&](std::optional<std::string>& slot) {
      if (slot) return false;
      slot = value;
      return true;
    };
    auto flag = [&](int which) {
      if (sawFlag[which] && !REPEATED_FLAGS_ACCEPTED) return false;
      sawFlag[which] = true;
      return true;
    };
    switch (info->opt) {
      case Opt::Help:
      case Opt::Version: {
        Plan stop;
        stop.command =
            info->opt == Opt::Help ? Command::Help : Command::Version;
        return stop;
      }
      case Opt::Disc:
        if (!once(plan.disc)) return usage("--disc twice");
        break;
      case Opt::WriteDisc:
        if (!once(plan.writeDisc)) return usage("--write-disc twice");
        break;
      case Opt::TraceFile:
        if (!once(plan.traceFile)) return usage("--trace-file twice");
        plan.trace = true;
        break;
      case Opt::BadMap:
        if (!once(plan.badMap)) return usage("--bad-map twice");
        break;
      case Opt::Map:
        if (!once(plan.map)) return usage("--map twice");
        break;
      case Opt::Report:
        if (!once(plan.report)) return usage("--report twice");
        break;
      case Opt::Picture:
        if (!once(plan.picture)) return usage("--picture twice");
        break;
      case Opt::Check:
        if (!once(plan.check)) return usage("--check twice");
        break;
      case Opt::Replay:
        if (!once(plan.replay)) return usage("--replay twice");
        break;
      case Opt::Sweep:
        if (!once(plan.sweep)) return usage("--sweep twice");
        break;
      case Opt::Points:
        if (!once(plan.points)) return usage("--points twice");
        break;
      case Opt::Trace:
        if (!flag(0)) return usage("--trace twice");
        plan.trace = true;
        break;
      case Opt::StackFill:
        if (!flag(1)) return usage("--stack-fill twice");
        plan.stackFill = true;
        break;
      case Opt::FailOnErrors:
        if (!flag(2)) return usage("--fail-on-errors twice");
        plan.failOnErrors = true;
        break;
      case Opt::ExpectMd5:
        if (plan.expectedMd5) return usage("--expect-md5 twice");
        plan.expectedMd5 = md5Hex(value);
        if (!plan.expectedMd5) return usage("--expect-md5 not 32 hex digits");
        break;
      case Opt::Timeout:
      case Opt::SlowMs:
      case Opt::MaxErrors:
      case Opt::MaxSlow: {
        // A whole number from 0 to 4294967295, in decimal.
        std::optional<uint32_t>& slot = info->opt == Opt::Timeout ? plan.timeout
                                        : info->opt == Opt::SlowMs ? plan.slowMs
                                        : info->opt == Opt::MaxErrors
                                            ? plan.maxErrors
                                            : plan.maxSlow;
        if (slot) return usage("a threshold or --timeout twice");
        uint32_t whole = 0;
        const char* end = value.data() + value.size();
        const auto [stop, problem] = std::from_chars(value.data(), end, whole);
        if (value.empty() || problem != std::errc() || stop != end ||
            value.front() < '0' || value.front() > '9') {
          return usage("not a whole decimal number");
        }
        slot = whole;
        break;
      }
      case Opt::Junit:
        if (!once(plan.junit)) return usage("--junit twice");
        break;
      case Opt::ExpectMap:
        if (!once(plan.expectMap)) return usage("--expect-map twice");
        break;
      case Opt::ExpectConsole:
        if (!once(plan.expectConsole)) return usage("--expect-console twice");
        break;
      case Opt::Jobs: {
        if (plan.jobs) return usage("--jobs twice");
        // A whole number from 1 to 64, in decimal.
        uint32_t jobs = 0;
        const char* end = value.data() + value.size();
        const auto [stop, problem] = std::from_chars(value.data(), end, jobs);
        if (value.empty() || problem != std::errc() || stop != end ||
            value.front() < '0' || value.front() > '9' || jobs < 1 ||
            jobs > 64) {
          return usage("--jobs not a number from 1 to 64");
        }
        plan.jobs = jobs;
        break;
      }
      case Opt::Quiet:
      case Opt::Status:
      case Opt::Warn:
        plan.verbosity = info->opt == Opt::Quiet    ? "quiet"
                         : info->opt == Opt::Status ? "status"
                                                    : "warn";
        plan.checkOwn = true;
        break;
      case Opt::Strict:
        plan.strict = true;
        plan.checkOwn = true;
        break;
      case Opt::IgnoreMissing:
        plan.ignoreMissing = true;
        plan.checkOwn = true;
        break;
      case Opt::Seed:
        if (plan.seed) return usage("--seed twice");
        plan.seed = number<uint64_t>(value);
        if (!plan.seed) return usage("--seed not a number from 0 to 2^64 - 1");
        break;
      case Opt::Fault: {
        const std::optional<Fault> spec = readSpec(value);
        if (!spec) return usage("a bad fault spec");
        const bool disc = byDiscPosition(*spec);
        size_t sameCap = 0;
        uint32_t chanceTotal = spec->chance;
        for (const Fault& earlier : plan.faults) {
          if (disagree(earlier, *spec))
            return usage("two faults for one call disagree");
          if (byDiscPosition(earlier) == disc) ++sameCap;
          if (earlier.where == Where::Chance) chanceTotal += earlier.chance;
        }
        if (sameCap == (disc ? DISC_FAULT_CAP : FAULT_CAP))
          return usage(disc ? "too many disc faults" : "more than 1024 faults");
        if (spec->where == Where::Chance && chanceTotal > 10000)
          return usage("read%P faults above 100%");
        plan.faults.push_back(*spec);
        break;
      }
    }
  }

  const bool outputs = plan.map || plan.report || plan.picture;
  const bool judged = plan.junit || plan.expectMap || plan.expectConsole ||
                      plan.maxErrors || plan.maxSlow;
  // Under --check the JUnit file is the checking runner's, a case an image.
  const bool judgedEach =
      plan.expectMap || plan.expectConsole || plan.maxErrors || plan.maxSlow;
  if (plan.writeDisc) {
    const bool other = plan.disc || !plan.faults.empty() || plan.seed ||
                       plan.badMap || plan.trace || plan.expectedMd5 ||
                       outputs || plan.check || plan.failOnErrors ||
                       plan.stackFill || plan.timeout || judged ||
                       plan.slowMs || plan.checkOwn;
    if (other || plan.replay || plan.sweep || plan.points || plan.jobs)
      return usage("--write-disc with another option");
    plan.command = Command::WriteDisc;
  } else if (plan.check) {
    if (plan.disc || plan.expectedMd5 || outputs || judgedEach || plan.replay ||
        plan.sweep || plan.points) {
      return usage(
          "--check with --disc, --expect-md5, --map, --report, --picture, "
          "--expect-map, --expect-console or --max-*");
    }
    // Every image's console and the verdicts come back on standard output.
    if (plan.traceFile == "-") return usage("--check with --trace-file -");
    if (plan.junit == "-") return usage("--check with --junit -");
    plan.command = Command::Check;
  } else if (plan.replay) {
    // The rest of the run comes from the report.
    if (!plan.faults.empty() || plan.seed || plan.badMap || plan.expectedMd5 ||
        plan.failOnErrors || plan.timeout || plan.sweep || plan.points ||
        plan.jobs || plan.expectMap || plan.expectConsole || plan.maxErrors ||
        plan.maxSlow || plan.slowMs || plan.checkOwn) {
      return usage("--replay with an option of the report's run");
    }
  } else if (plan.sweep) {
    if (!plan.faults.empty() || plan.seed || plan.trace || outputs || judged ||
        plan.slowMs || plan.checkOwn)
      return usage("--sweep with an option of one run");
    if (plan.disc == "-") return usage("--sweep with --disc -");
  } else if (plan.checkOwn) {
    return usage("md5sum -c's options without --check");
  } else if (plan.points || plan.jobs) {
    return usage("--points or --jobs without --sweep or --check");
  }
  if (plan.command != Command::WriteDisc && plan.maxSlow && !plan.slowMs) {
    return usage("--max-slow without --slow-ms");
  }
  return plan;
}

}  // namespace optmodel

#endif
