// Fault soak: runs the drive test a few hundred times under random fault
// plans (and random disc images), through dvdtest and, when it is given,
// through dvdtest-emu, and checks every run against a model
// of the program's flow:
//   - it ends within its time bound, with one of the runner's statuses
//     (0 to 4), the one the plan calls for;
//   - every console line is one of the program's messages;
//   - the transcript is the one the plan calls for, line by line: each
//     injected failure's message at its place, the digest line (with the
//     digest of exactly the blocks that reached the buffer) only when set-up
//     succeeded, the closing line right after it.
//
// Usage: soak DVDTEST [DVDTEST_EMU [ARG...]]
// DVDTEST_EMU and its leading arguments are the emulator runner's command as
// the build gives it (the armeb build's test emu.soak: scripts/dvdtest-emu,
// with the image and qemu-armeb in its environment); the soak looks for
// nothing itself.
// The plans come from a seed, printed at the start; SOAK_SEED=N replays a
// run, SOAK_RUNS=N changes the number of runs per runner.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "standin/core/base/splitmix.h"
#include "unittests/support/md5_hex.h"
#include "unittests/support/subprocess.h"

namespace {

constexpr uint64_t DEFAULT_SEED = 20261222;
constexpr int DEFAULT_RUNS = 300;
constexpr int WORKERS = 4;
// A run that takes longer than this has hung past the runner's own watchdog.
constexpr auto RUN_BOUND = std::chrono::seconds(30);
// The soak starts no new run after this long, so that it always ends.
constexpr auto SOAK_BOUND = std::chrono::seconds(50);

constexpr uint32_t RANGE_START = 0x40000;
constexpr uint32_t RANGE_END = 0x240000;
constexpr uint32_t BLOCK = 1024;
constexpr uint32_t BLOCKS = (RANGE_END - RANGE_START) / BLOCK;
constexpr int32_t REFUSED_SUBMISSION = -4;  // what a refused submit returns

// --- Random numbers: a fixed generator, the same sequence everywhere --------

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    const uint64_t z = standin::splitMix64(state_);
    state_ += standin::SPLITMIX_STEP;
    return z;
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  bool chance(uint32_t oneIn) { return below(oneIn) == 0; }
  template <class T, size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

// --- The program's messages
// ---------------------------------------------------

// Every line the program can print, as its printf format.
constexpr std::string_view MESSAGES[] = {
    "(DVDLowInit) KRN_Open succeeded",
    "[callReset] Reset succeeded",
    "Calling ReadDiskId",
    "Disk ID address: 0x%x",
    "Game name: (0x%x) '%c%c%c%c'",
    "Company: '(0x%x) %c%c'",
    "Game version: %d",
    "MD5 Sum: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
    "(dvd_main) Exiting normally (PASSED)",
    "initTest failed",
    "exit(%d) called",
    "Can't create reply queue - exit",
    "(test_id_iop) Error: pathname does not exist",
    "(main) Error: connection limit has been reached",
    "(main) Error: calling thread lacks permission",
    "(main) Error: KRN_Open failed (%d)",
    "ERROR - Command submission failed (%d)",
    "Receive error on replyQueue",
    "ERROR - Command timed out",
    "ERROR - Command had an error",
    "ERROR - Read command timed out",
    "ERROR - Read command had an error",
    "ERROR - Unknown callback value 0x%x",
    "ERROR - Unknown callback value: 0x%x",
    "Error: disk offset is not word aligned",
    "(callReadDiskID) Allocation failed",
    "(callOpenPartition) allocation failed",
    "(callOpenPartition) Assuming ZPD (encrypted) disk",
    "(appAllocAlign32) Error: allocation of %u bytes failed",
    "(appAllocAlign64) Error: allocation of %u bytes failed",
    "KRN_CreateHeap failed for open heap",
    "appOpenFree returned an error",
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// Takes the digits of one conversion from the front of `line`: one or more,
// no leading zero unless the number is 0.
bool takeDigits(std::string_view& line, bool hex) {
  size_t n = 0;
  while (n < line.size() && (hex ? isHexDigit(line[n]) : isDigit(line[n]))) {
    ++n;
  }
  if (n == 0 || (n > 1 && line[0] == '0')) return false;
  line.remove_prefix(n);
  return true;
}

// The line is what printf makes of `format` for some arguments. The
// conversions are the program's own: %d, %u, %x, %c, and %02x of a byte.
bool matchesFormat(std::string_view line, std::string_view format) {
  while (!format.empty()) {
    if (format[0] != '%') {
      if (line.empty() || line[0] != format[0]) return false;
      line.remove_prefix(1);
      format.remove_prefix(1);
      continue;
    }
    if (format.substr(0, 4) == "%02x") {
      // One byte: exactly two digits.
      if (line.size() < 2 || !isHexDigit(line[0]) || !isHexDigit(line[1])) {
        return false;
      }
      line.remove_prefix(2);
      format.remove_prefix(4);
      continue;
    }
    const char conversion = format.size() > 1 ? format[1] : 0;
    format.remove_prefix(2);
    switch (conversion) {
      case 'c':
        if (line.empty()) return false;
        line.remove_prefix(1);
        break;
      case 'd':
        if (!line.empty() && line[0] == '-') line.remove_prefix(1);
        [[fallthrough]];
      case 'u':
        if (!takeDigits(line, false)) return false;
        break;
      case 'x':
        if (!takeDigits(line, true)) return false;
        break;
      default:
        return false;
    }
  }
  return line.empty();
}

bool isProgramMessage(std::string_view line) {
  for (const std::string_view message : MESSAGES) {
    if (matchesFormat(line, message)) return true;
  }
  return false;
}

// --- Plans
// ----------------------------------------------------------------------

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
  Destroy,
};
constexpr size_t KIND_COUNT = 12;
constexpr std::array<const char*, KIND_COUNT> KIND_NAMES = {
    "open",   "queue", "heap",  "alloc",  "free", "receive",
    "submit", "reset", "cmd86", "diskid", "read", "destroy",
};

struct Fault {
  Kind kind;
  uint32_t call;   // 0: every call
  uint32_t value;  // open's result or the drive's answer
  std::string spec;
};

struct Plan {
  std::vector<Fault> faults;
  std::optional<uint32_t> discSize;  // a disc file of this size
  enum class Expect { None, Right, Wrong } expect = Expect::None;
  std::string badSpec;  // a --fault that is not valid: a usage error
};

// Disc files the plans may use: whole, cut inside the last block, cut in
// the middle of the range, ending where the range starts, too short for the
// identity.
constexpr std::array<uint32_t, 6> DISC_SIZES = {
    RANGE_END,      RANGE_END - 1,
    0x140000 + 512, RANGE_START + 7 * BLOCK,
    RANGE_START,    31,
};

std::string driveValue(Random& random, Kind kind, uint32_t* value) {
  // A drive that says "success" to the identity read without filling the
  // buffer leaves heap bytes (NULs) in the identity line, whose console
  // chunks then end early: a case of its own, not for the soak.
  for (;;) {
    switch (random.below(9)) {
      case 0:
        *value = 0x10;
        return "timeout";
      case 1:
        *value = 2;
        return "error";
      case 2:
        *value = 1;
        if (kind == Kind::DiskId) continue;
        return "1";
      case 3:
        *value = 0;
        return "0";
      case 4:
        *value = 3;
        return "3";
      case 5:
        *value = 0x10;
        return "0x10";
      case 6:
        *value = 0xFFFFFFFF;
        return "4294967295";
      default: {
        *value = static_cast<uint32_t>(random.next());
        if (*value == 1 && kind == Kind::DiskId) continue;
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", *value);
        return text;
      }
    }
  }
}

uint32_t pickCall(Random& random, Kind kind) {
  switch (kind) {
    case Kind::Submit:
    case Kind::Receive: {
      // Reset, identity, then the 2048 reads (and one past them).
      constexpr std::array<uint32_t, 5> edges = {1, 2, 3, 2050, 2051};
      if (random.chance(6)) return 0;
      return random.chance(2) ? random.pick(edges) : 3 + random.below(2048);
    }
    case Kind::Read: {
      constexpr std::array<uint32_t, 3> edges = {1, 2048, 2049};
      if (random.chance(8)) return 0;
      return random.chance(3) ? random.pick(edges) : 1 + random.below(2048);
    }
    case Kind::Alloc:
    case Kind::Free:
    case Kind::Reset:
    case Kind::Cmd86:
    case Kind::DiskId:
      return random.chance(2) ? 0 : 1 + random.below(2);
    default:
      return 0;  // takes no @K
  }
}

Plan drawPlan(Random& random) {
  // Kinds by weight: the ones that end a run at once are rarer.
  constexpr std::array<Kind, 20> kinds = {
      Kind::Open,    Kind::Queue,   Kind::Heap,    Kind::Alloc,  Kind::Free,
      Kind::Receive, Kind::Receive, Kind::Receive, Kind::Submit, Kind::Submit,
      Kind::Submit,  Kind::Reset,   Kind::Reset,   Kind::Cmd86,  Kind::DiskId,
      Kind::DiskId,  Kind::Read,    Kind::Read,    Kind::Read,   Kind::Read,
  };
  constexpr std::array<int32_t, 9> openResults = {
      -6, -5, -1, -2, -7, INT32_MIN, 0, 3, INT32_MAX,
  };
  Plan plan;
  const uint32_t count = random.below(5);
  for (uint32_t i = 0; i < count; ++i) {
    Fault f;
    f.kind = random.pick(kinds);
    f.call = pickCall(random, f.kind);
    f.value = 0;
    std::string value;
    switch (f.kind) {
      case Kind::Open: {
        const int32_t n = random.pick(openResults);
        f.value = static_cast<uint32_t>(n);
        value = std::to_string(n);
        break;
      }
      case Kind::Queue:
      case Kind::Heap:
      case Kind::Alloc:
      case Kind::Free:
      case Kind::Receive:
        value = "fail";
        break;
      case Kind::Submit:
        value = "refuse";
        break;
      case Kind::Destroy:
        value = "return";
        break;
      default:
        value = driveValue(random, f.kind, &f.value);
        break;
    }
    f.spec = KIND_NAMES[static_cast<size_t>(f.kind)];
    if (f.call != 0) f.spec.append("@").append(std::to_string(f.call));
    f.spec.append("=").append(value);
    plan.faults.push_back(f);
  }
  if (random.chance(5)) {
    plan.faults.push_back({Kind::Destroy, 0, 0, "destroy=return"});
  }
  if (random.chance(4)) plan.discSize = random.pick(DISC_SIZES);
  if (random.chance(5)) {
    plan.expect = random.chance(2) ? Plan::Expect::Right : Plan::Expect::Wrong;
  }
  if (random.chance(25)) {
    constexpr std::array<const char*, 6> bad = {
        "read@0=error", "frob=fail",    "open=x",
        "read=banana",  "queue@1=fail", "read@4294967296=error",
    };
    plan.badSpec = random.pick(bad);
  }
  return plan;
}

// --- The model
// ---------------------------------------------------------------------

struct Expected {
  std::vector<std::string> lines;  // exact, or a format when `isFormat`
  std::vector<bool> isFormat;
  int status = 0;
  bool digestLine = false;
  std::string digest;
};

std::string md5Hex(const std::vector<uint8_t>& stream) {
  return testsupport::md5Hex(stream.data(), stream.size());
}

class Model {
 public:
  Model(const Plan& plan, const std::vector<uint8_t>& disc,
        const std::string& rightDigest)
      : plan_(plan), disc_(disc), rightDigest_(rightDigest) {}

  // Two faults for the same call that disagree make a usage error.
  static bool disagree(const Plan& plan) {
    for (size_t i = 0; i < plan.faults.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const Fault& a = plan.faults[i];
        const Fault& b = plan.faults[j];
        if (a.kind == b.kind && a.call == b.call && a.value != b.value) {
          return true;
        }
      }
    }
    return false;
  }

  Expected run() {
    if (!plan_.badSpec.empty() || disagree(plan_)) {
      out_.status = 2;
      return out_;
    }
    flow();
    if (plan_.expect != Plan::Expect::None && !stoppedInExit_) {
      const bool matches = out_.digestLine &&
                           plan_.expect == Plan::Expect::Right &&
                           out_.digest == rightDigest_;
      out_.status = matches ? 0 : 1;
    }
    return out_;
  }

 private:
  // The fault for the next call of `kind`: the one naming the call, else the
  // first for every call.
  const Fault* fault(Kind kind) {
    const uint32_t call = ++calls_[static_cast<size_t>(kind)];
    const Fault* everyCall = nullptr;
    for (const Fault& f : plan_.faults) {
      if (f.kind != kind) continue;
      if (f.call == call) return &f;
      if (f.call == 0 && everyCall == nullptr) everyCall = &f;
    }
    return everyCall;
  }

  void line(const std::string& text) {
    out_.lines.push_back(text);
    out_.isFormat.push_back(false);
  }
  void pattern(const std::string& format) {
    out_.lines.push_back(format);
    out_.isFormat.push_back(true);
  }
  static std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }

  uint64_t discSize() const {
    return plan_.discSize ? *plan_.discSize : disc_.size();
  }

  void exitCalled(int status) {
    line("exit(" + std::to_string(status) + ") called");
    out_.status = 3;
    stoppedInExit_ = true;
  }

  // KRN_DestroyThread, then exit(status) should it return.
  void endThread(int status) {
    if (fault(Kind::Destroy) != nullptr) {
      exitCalled(status);
    } else {
      out_.status = 0;
    }
  }

  // One asynchronous command: the drive's answer, or nothing when the
  // submission was refused or the receive failed (both reported).
  // *delivered says whether the drive put its data in the buffer.
  std::optional<uint32_t> exchange(Kind kind, uint32_t offset,
                                   bool* delivered) {
    *delivered = false;
    if (fault(Kind::Submit) != nullptr) {
      line("ERROR - Command submission failed (" +
           std::to_string(REFUSED_SUBMISSION) + ")");
      return std::nullopt;
    }
    uint32_t result = 1;
    if (const Fault* f = fault(kind)) {
      result = f->value;
    } else if (kind == Kind::Read || kind == Kind::DiskId) {
      const uint32_t length = kind == Kind::Read ? BLOCK : 32;
      *delivered = uint64_t{offset} + length <= discSize();
      result = *delivered ? 1 : 2;
    }
    if (fault(Kind::Receive) != nullptr) {
      line("Receive error on replyQueue");
      return std::nullopt;
    }
    return result;
  }

  void driveError(uint32_t result) {
    if (result == 0x10) line("ERROR - Command timed out");
    if (result == 2) line("ERROR - Command had an error");
  }

  // initTest; true when the drive is ready. Sets stoppedInExit_ or ended_
  // when the run ends inside it.
  bool initTest() {
    if (fault(Kind::Heap) != nullptr) {
      line("KRN_CreateHeap failed for open heap");
      exitCalled(1);
      return false;
    }
    if (fault(Kind::Queue) != nullptr) {
      line("Can't create reply queue - exit");
      endThread(1);
      ended_ = true;
      return false;
    }
    const Fault* open = fault(Kind::Open);
    const int32_t opened = open ? static_cast<int32_t>(open->value) : 0;
    if (opened == -6) {
      line("(test_id_iop) Error: pathname does not exist");
      return false;
    }
    if (opened == -5) {
      line("(main) Error: connection limit has been reached");
      return false;
    }
    if (opened == -1) {
      line("(main) Error: calling thread lacks permission");
      return false;
    }
    if (opened < 0) {
      line("(main) Error: KRN_Open failed (" + std::to_string(opened) + ")");
      return false;
    }
    line("(DVDLowInit) KRN_Open succeeded");

    bool delivered;
    const std::optional<uint32_t> reset = exchange(Kind::Reset, 0, &delivered);
    if (!reset) return false;
    if (*reset != 1) {
      driveError(*reset);
      return false;
    }
    line("[callReset] Reset succeeded");
    fault(Kind::Cmd86);  // answered, not examined

    line("Calling ReadDiskId");
    if (fault(Kind::Alloc) != nullptr) {
      line("(appAllocAlign32) Error: allocation of 64 bytes failed");
      line("(callReadDiskID) Allocation failed");
      exitCalled(1);
      return false;
    }
    pattern("Disk ID address: 0x%x");
    const std::optional<uint32_t> id = exchange(Kind::DiskId, 0, &delivered);
    const bool identified = id && *id == 1;
    if (identified) {
      pattern("Game name: (0x%x) 'DTST'");
      pattern("Company: '(0x%x) SI'");
      line("Game version: 3");
    } else if (id) {
      driveError(*id);
    }
    if (fault(Kind::Free) != nullptr) {
      line("appOpenFree returned an error");
      exitCalled(1);
      return false;
    }
    return identified;
  }

  void flow() {
    if (!initTest()) {
      if (stoppedInExit_ || ended_) return;
      line("initTest failed");
      endThread(1);
      return;
    }
    std::vector<uint8_t> stream;
    stream.reserve(RANGE_END - RANGE_START);
    std::vector<uint8_t> buffer(BLOCK, 0);
    for (uint32_t b = 0; b < BLOCKS; ++b) {
      const uint32_t offset = RANGE_START + b * BLOCK;
      bool delivered;
      const std::optional<uint32_t> result =
          exchange(Kind::Read, offset, &delivered);
      if (result && *result != 1) {
        if (*result == 0x10) {
          line("ERROR - Read command timed out");
        } else if (*result == 2) {
          line("ERROR - Read command had an error");
        } else {
          line("ERROR - Unknown callback value 0x" + hex(*result));
        }
      }
      if (delivered) {
        std::copy(disc_.begin() + offset, disc_.begin() + offset + BLOCK,
                  buffer.begin());
      }
      stream.insert(stream.end(), buffer.begin(), buffer.end());
    }
    out_.digest = md5Hex(stream);
    out_.digestLine = true;
    line("MD5 Sum: " + out_.digest);
    line("(dvd_main) Exiting normally (PASSED)");
    endThread(0);
  }

  const Plan& plan_;
  const std::vector<uint8_t>& disc_;
  const std::string& rightDigest_;
  std::array<uint32_t, KIND_COUNT> calls_{};
  Expected out_;
  bool stoppedInExit_ = false;
  bool ended_ = false;
};

// --- Running the runners
// ---------------------------------------------------------

using testsupport::ProcessOutcome;

ProcessOutcome runCommand(const std::vector<std::string>& command) {
  return testsupport::runProcess(command, RUN_BOUND);
}

struct Runner {
  std::string name;
  std::vector<std::string> command;  // program and leading arguments
};

std::vector<std::string> commandLine(const Runner& runner, const Plan& plan,
                                     const std::string& discDir,
                                     const std::string& rightDigest) {
  std::vector<std::string> args = runner.command;
  for (const Fault& f : plan.faults) {
    args.push_back("--fault");
    args.push_back(f.spec);
  }
  if (plan.discSize) {
    args.push_back("--disc");
    args.push_back(discDir + "/disc-" + std::to_string(*plan.discSize));
  }
  if (plan.expect != Plan::Expect::None) {
    args.push_back("--expect-md5");
    args.push_back(plan.expect == Plan::Expect::Right ? rightDigest
                                                      : std::string(32, '0'));
  }
  if (!plan.badSpec.empty()) {
    args.push_back("--fault");
    args.push_back(plan.badSpec);
  }
  return args;
}

std::string shellWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += "'" + w + "'";
  }
  return line;
}

// Checks one run; an empty result means it passed.
std::string check(const ProcessOutcome& outcome, const Expected& expected) {
  if (!outcome.spawned) return "could not be started";
  if (outcome.timedOut) return "did not end within its time bound";
  if (outcome.status < 0 || outcome.status > 4) {
    return "ended with status " + std::to_string(outcome.status) +
           ", not one of 0 to 4";
  }
  if (!outcome.out.empty() && outcome.out.back() != '\n') {
    return "the console does not end with a line feed";
  }
  std::vector<std::string_view> lines;
  std::string_view rest = outcome.out;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!isProgramMessage(lines[i])) {
      return "console line " + std::to_string(i + 1) +
             " is not a message of the program: \"" + std::string(lines[i]) +
             "\"";
    }
  }
  for (size_t i = 0; i < std::max(lines.size(), expected.lines.size()); ++i) {
    if (i >= lines.size()) {
      return "console ends after " + std::to_string(lines.size()) +
             " lines; line " + std::to_string(i + 1) + " should be \"" +
             expected.lines[i] + "\"";
    }
    if (i >= expected.lines.size()) {
      return "console line " + std::to_string(i + 1) + " \"" +
             std::string(lines[i]) + "\" should not be there";
    }
    const bool same = expected.isFormat[i]
                          ? matchesFormat(lines[i], expected.lines[i])
                          : lines[i] == expected.lines[i];
    if (!same) {
      return "console line " + std::to_string(i + 1) + " is \"" +
             std::string(lines[i]) + "\", expected \"" + expected.lines[i] +
             "\"";
    }
  }
  if (outcome.status != expected.status) {
    return "ended with status " + std::to_string(outcome.status) +
           ", expected " + std::to_string(expected.status) +
           " (stderr: " + outcome.err + ")";
  }
  return "";
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (*end != '\0') {
    std::fprintf(stderr, "soak: %s=%s is not a number\n", name, text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: soak DVDTEST [DVDTEST_EMU [ARG...]]\n");
    return 2;
  }
  const uint64_t seed = envNumber("SOAK_SEED", DEFAULT_SEED);
  const int runs = static_cast<int>(envNumber("SOAK_RUNS", DEFAULT_RUNS));
  std::printf(
      "soak: seed %llu (replay with SOAK_SEED=%llu), %d runs per "
      "runner\n",
      static_cast<unsigned long long>(seed),
      static_cast<unsigned long long>(seed), runs);

  std::vector<Runner> runners = {{"dvdtest", {argv[1]}}};
  if (argc > 2) {
    runners.push_back({"dvdtest-emu", {argv + 2, argv + argc}});
  } else {
    std::printf(
        "soak: dvdtest alone (the armeb build's test emu.soak runs "
        "dvdtest-emu too)\n");
  }

  // The disc files, cut from the built-in image that dvdtest writes. They
  // stay in the working folder, so that a failing run's command line can
  // be replayed as it is printed.
  char* cwd = getcwd(nullptr, 0);
  const std::string discDir =
      std::string(cwd != nullptr ? cwd : ".") + "/soak-discs";
  std::free(cwd);
  mkdir(discDir.c_str(), 0755);
  const std::string whole = discDir + "/builtin";
  const ProcessOutcome written = runCommand({argv[1], "--write-disc", whole});
  const std::vector<uint8_t> disc = readFile(whole);
  if (written.status != 0 || disc.size() != RANGE_END) {
    std::fprintf(stderr, "soak: dvdtest --write-disc failed: %s\n",
                 written.err.c_str());
    return 1;
  }
  for (const uint32_t size : DISC_SIZES) {
    const std::string path = discDir + "/disc-" + std::to_string(size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(disc.data()), size);
  }
  const std::string rightDigest = md5Hex(std::vector<uint8_t>(
      disc.begin() + RANGE_START, disc.begin() + RANGE_END));

  Random random(seed);
  std::vector<Plan> plans;
  plans.reserve(static_cast<size_t>(runs));
  for (int i = 0; i < runs; ++i) plans.push_back(drawPlan(random));

  const auto start = std::chrono::steady_clock::now();
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<int> done(runners.size(), 0);
  std::vector<std::array<int, 5>> statuses(runners.size(), {0, 0, 0, 0, 0});
  bool outOfTime = false;
  for (size_t r = 0; r < runners.size(); ++r) {
    std::atomic<int> next{0};
    auto work = [&] {
      for (;;) {
        const int i = next++;
        if (i >= runs) return;
        if (std::chrono::steady_clock::now() - start > SOAK_BOUND) {
          std::lock_guard<std::mutex> guard(lock);
          outOfTime = true;
          return;
        }
        const Plan& plan = plans[static_cast<size_t>(i)];
        const std::vector<std::string> command =
            commandLine(runners[r], plan, discDir, rightDigest);
        const Expected expected = Model(plan, disc, rightDigest).run();
        const ProcessOutcome outcome = runCommand(command);
        const std::string problem = check(outcome, expected);
        std::lock_guard<std::mutex> guard(lock);
        ++done[r];
        if (outcome.status >= 0 && outcome.status <= 4) {
          ++statuses[r][static_cast<size_t>(outcome.status)];
        }
        if (!problem.empty()) {
          failures.push_back(runners[r].name + " run " + std::to_string(i) +
                             ": " + problem +
                             "\n  replay: " + shellWords(command));
        }
      }
    };
    std::vector<std::thread> workers;
    workers.reserve(WORKERS);
    for (int w = 0; w < WORKERS; ++w) workers.emplace_back(work);
    for (std::thread& t : workers) t.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();

  for (size_t r = 0; r < runners.size(); ++r) {
    std::printf("soak: %s: %d runs; statuses 0:%d 1:%d 2:%d 3:%d 4:%d\n",
                runners[r].name.c_str(), done[r], statuses[r][0],
                statuses[r][1], statuses[r][2], statuses[r][3], statuses[r][4]);
  }
  std::printf("soak: %.1f s%s\n", seconds,
              outOfTime ? "; stopped early at the soak's time bound" : "");
  if (!failures.empty()) {
    const size_t shown = std::min<size_t>(failures.size(), 10);
    for (size_t i = 0; i < shown; ++i) {
      std::printf("FAILED %s\n", failures[i].c_str());
    }
    std::printf("soak: %zu of the runs FAILED (seed %llu)\n", failures.size(),
                static_cast<unsigned long long>(seed));
    return 1;
  }
  return 0;
}
