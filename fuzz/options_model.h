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
//    counts twice towards the cap of 1024.
//  - A read fault by call number and a corrupt or slow one for the same call
//    (read@5=error with read@5=corrupt), or two corrupt or slow ones for the
//    same call that differ, disagree: a usage error once every option is
//    read. Range and chance faults follow the documented precedence.
// Where the documentation and the parser differ (a real question for the
// documentation or the parser), the model follows the parser under one of
// the named switches below, so that the difference stays visible.
#ifndef IOP_FUZZ_OPTIONS_MODEL_H
#define IOP_FUZZ_OPTIONS_MODEL_H

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace optmodel {

// The man page: "An unknown option, a stray argument, an option without its
// value or given twice is a usage error". The parser takes a flag (--trace,
// --stack-fill, --fail-on-errors) given twice; the model does too.
inline constexpr bool REPEATED_FLAGS_ACCEPTED = true;

// No text gives a cap for the disc-position faults apart from the plan's
// 1024; the parser holds at most 64 of them. The model follows it.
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

struct Fault {
  std::string spec;
  Kind kind;
  uint32_t call;   // 0: every call
  uint32_t value;  // open's N (two's complement) or the drive result
};

enum class Where { Call, Range, Chance };
enum class Answer { Result, Corrupt, Slow };

struct DiscFault {
  std::string spec;
  Where where;
  Answer answer;
  uint32_t call = 0;   // Call
  uint64_t start = 0;  // Range
  uint64_t end = 0;
  uint32_t chance = 0;  // Chance, hundredths of a percent
  uint32_t value = 0;   // Result: the result; Slow: milliseconds
};

struct Plan {
  Command command = Command::Run;
  std::optional<std::string> disc, writeDisc, badMap, traceFile, map, report,
      picture, check;
  std::optional<uint64_t> seed;
  std::optional<uint32_t> timeout;  // --timeout SECONDS; 10 when not given
  std::optional<std::string> expectedMd5;  // lower case
  std::vector<Fault> faults;
  std::vector<DiscFault> discFaults;
  bool trace = false;
  bool stackFill = false;
  bool failOnErrors = false;
  std::string why;  // for a usage error: what the model found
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
  bool takesK;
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

// One SPEC read alone: a call-number fault, a disc-position fault, or
// nothing (a usage error).
struct Spec {
  std::optional<Fault> fault;
  std::optional<DiscFault> discFault;
};

// A disc fault's answer A: R, corrupt or slow:MS.
inline bool discAnswer(std::string_view text, DiscFault& out) {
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

inline Spec readSpec(std::string_view spec) {
  Spec result;
  const size_t equals = spec.find('=');
  if (equals == std::string_view::npos) return result;
  const std::string_view head = spec.substr(0, equals);
  const std::string_view answer = spec.substr(equals + 1);

  // read:START-END=A and read%P=A.
  if (head.starts_with("read:")) {
    const std::string_view range = head.substr(5);
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos) return result;
    const auto start = number<uint64_t>(range.substr(0, dash));
    const auto end = number<uint64_t>(range.substr(dash + 1));
    if (!start || !end || *end <= *start) return result;
    DiscFault f{std::string(spec), Where::Range, Answer::Result};
    f.start = *start;
    f.end = *end;
    if (discAnswer(answer, f)) result.discFault = f;
    return result;
  }
  if (head.starts_with("read%")) {
    const auto p = percent(head.substr(5));
    if (!p) return result;
    DiscFault f{std::string(spec), Where::Chance, Answer::Result};
    f.chance = *p;
    if (discAnswer(answer, f)) result.discFault = f;
    return result;
  }

  const size_t at = head.find('@');
  const std::string_view name = head.substr(0, at);
  const KindInfo* info = nullptr;
  for (const KindInfo& k : KINDS) {
    if (k.name == name) info = &k;
  }
  if (info == nullptr) return result;
  uint32_t call = 0;
  if (at != std::string_view::npos) {
    if (!info->takesK) return result;
    const auto k = callNumber(head.substr(at + 1));
    if (!k) return result;
    call = *k;
  }
  // read[@K]=corrupt and read[@K]=slow:MS are disc faults by call number.
  if (info->kind == Kind::Read &&
      (answer == "corrupt" || answer.starts_with("slow:"))) {
    DiscFault f{std::string(spec), Where::Call, Answer::Result};
    f.call = call;
    if (discAnswer(answer, f)) result.discFault = f;
    return result;
  }
  uint32_t value = 0;
  switch (info->form) {
    case ValueForm::Word:
      if (answer != info->word) return result;
      break;
    case ValueForm::Signed: {
      const auto n = signedN(answer);
      if (!n) return result;
      value = *n;
      break;
    }
    case ValueForm::Result: {
      const auto r = driveResult(answer);
      if (!r) return result;
      value = *r;
      break;
    }
  }
  result.fault = Fault{std::string(spec), info->kind, call, value};
  return result;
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
  uint32_t chanceTotal = 0;
  bool disagree = false;  // read faults for one call answering it two ways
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
      case Opt::Timeout: {
        // A whole number of seconds from 0 to 4294967295, in decimal.
        if (plan.timeout) return usage("--timeout twice");
        uint32_t seconds = 0;
        const char* end = value.data() + value.size();
        const auto [stop, problem] =
            std::from_chars(value.data(), end, seconds);
        if (value.empty() || problem != std::errc() || stop != end ||
            value.front() < '0' || value.front() > '9') {
          return usage("--timeout not a number of seconds");
        }
        plan.timeout = seconds;
        break;
      }
      case Opt::Seed:
        if (plan.seed) return usage("--seed twice");
        plan.seed = number<uint64_t>(value);
        if (!plan.seed) return usage("--seed not a number from 0 to 2^64 - 1");
        break;
      case Opt::Fault: {
        const Spec spec = readSpec(value);
        if (spec.fault) {
          for (const Fault& earlier : plan.faults) {
            if (earlier.kind == spec.fault->kind &&
                earlier.call == spec.fault->call &&
                earlier.value != spec.fault->value) {
              return usage("two faults for the same call disagree");
            }
          }
          if (plan.faults.size() == FAULT_CAP)
            return usage("more than 1024 faults");
          plan.faults.push_back(*spec.fault);
          if (spec.fault->kind == Kind::Read) {
            for (const DiscFault& disc : plan.discFaults) {
              if (disc.where == Where::Call && disc.call == spec.fault->call) {
                disagree = true;
              }
            }
          }
        } else if (spec.discFault) {
          if (plan.discFaults.size() == DISC_FAULT_CAP)
            return usage("too many disc faults");
          if (spec.discFault->where == Where::Call) {
            const DiscFault& d = *spec.discFault;
            for (const Fault& byCall : plan.faults) {
              if (byCall.kind == Kind::Read && byCall.call == d.call) {
                disagree = true;
              }
            }
            for (const DiscFault& earlier : plan.discFaults) {
              if (earlier.where == Where::Call && earlier.call == d.call &&
                  (earlier.answer != d.answer || earlier.value != d.value)) {
                disagree = true;
              }
            }
          }
          if (spec.discFault->where == Where::Chance) {
            chanceTotal += spec.discFault->chance;
            if (chanceTotal > 10000) return usage("read%P faults above 100%");
          }
          plan.discFaults.push_back(*spec.discFault);
        } else {
          return usage("a bad fault spec");
        }
        break;
      }
    }
  }

  if (disagree) return usage("two read faults for the same call disagree");

  const bool outputs = plan.map || plan.report || plan.picture;
  if (plan.writeDisc) {
    const bool other =
        plan.disc || !plan.faults.empty() || !plan.discFaults.empty() ||
        plan.seed || plan.badMap || plan.trace || plan.expectedMd5 || outputs ||
        plan.check || plan.failOnErrors || plan.stackFill || plan.timeout;
    if (other) return usage("--write-disc with another option");
    plan.command = Command::WriteDisc;
  } else if (plan.check) {
    if (plan.disc || plan.expectedMd5 || outputs) {
      return usage(
          "--check with --disc, --expect-md5, --map, --report or --picture");
    }
    // Every image's console comes back on standard output.
    if (plan.traceFile == "-") return usage("--check with --trace-file -");
    plan.command = Command::Check;
  }
  return plan;
}

}  // namespace optmodel

#endif
