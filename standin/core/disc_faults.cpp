/*
 * Puts planned failures between the program and a drive: text specs are parsed into faults, the
 * faults are collected in a plan, and a wrapping device applies the plan to read commands. A read
 * still goes to the inner drive; the plan can then replace a good answer, flip a bit in its data
 * or delay it, and the outcome goes to the block log and the progress line. One static state is
 * shared by the device, the platform wrapper and the progress calls, so there is one run at a
 * time, and discFaultsStart has to come before the first command.
 */
#include "standin/core/disc_faults.h"

#include "standin/core/block_log.h"
#include "standin/core/protocol.h"
#include "standin/core/summary.h"
#include "standin/core/text.h"
#include "test/dvd_command.h"
#include "test/dvd_hw.h"

namespace standin {
namespace {

// --- Parsing -------------------------------------------------------------

constexpr char KIND[] = "read";
constexpr size_t KIND_LENGTH = sizeof KIND - 1;

const char* findChar(const char* s, char c) {
  while (*s != '\0' && *s != c) ++s;
  return s;
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole number in [begin, end), decimal or hex after 0x, up to `limit`.
bool parseNumber(const char* begin, const char* end, bool allowHex,
                 uint64_t limit, uint64_t* value) {
  bool hex = false;
  // Needs a digit after the prefix: a bare "0x" is taken as decimal and refused at the x.
  if (allowHex && end - begin > 2 && begin[0] == '0' &&
      (begin[1] == 'x' || begin[1] == 'X')) {
    hex = true;
    begin += 2;
  }
  if (begin == end) return false;
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  // Overflow is caught at each digit, so a limit of ~0ull still refuses 18446744073709551616.
  for (const char* p = begin; p != end; ++p) {
    const int d = digitValue(*p, hex);
    if (d < 0) return false;
    // No 64-bit division: the target's runtime has none.
    if (__builtin_mul_overflow(v, base, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(d), &v) || v > limit) {
      return false;
    }
  }
  *value = v;
  return true;
}

// A percentage with at most two decimals, in hundredths of a percent.
bool parseChance(const char* begin, const char* end, uint32_t* chance) {
  const char* point = begin;
  while (point != end && *point != '.') ++point;
  uint64_t whole;
  if (!parseNumber(begin, point, false, 100, &whole)) return false;
  uint64_t hundredths = 0;
  if (point != end) {
    const char* fraction = point + 1;
    const long digits = end - fraction;
    if (digits < 1 || digits > 2) return false;
    if (!parseNumber(fraction, end, false, 99, &hundredths)) return false;
    // A single decimal counts tenths: "2.5" gives 2 * 100 + 50 = 250, while "2.05" gives 205.
    if (digits == 1) hundredths *= 10;
  }
  const uint64_t total = whole * 100 + hundredths;
  // Refuses "100.01", whose two parts pass their own limits but add up to 10001.
  if (total > 10000) return false;
  *chance = static_cast<uint32_t>(total);
  return true;
}

void reject(char* error, size_t errorSize, const char* spec, const char* why) {
  Text text = textOver(error, errorSize);
  textPut(&text, "bad fault '");
  textPutEscaped(&text, spec, stringLength(spec));
  textPut(&text, "': ");
  textPut(&text, why);
}

constexpr char ANSWER_WORDS[] =
    "the answer must be timeout, error, a number from 0 to 4294967295, "
    "corrupt or slow:MS";

// The answer after '=': fills the fault's answer and value.
bool parseAnswer(const char* value, DiscFault* fault, const char** why) {
  const char* end = value + stringLength(value);
  uint64_t number = 0;
  if (stringEqual(value, "timeout")) {
    fault->answer = DiscFaultAnswer::Result;
    fault->value = iop::DI_RES_TIMEOUT;
  } else if (stringEqual(value, "error")) {
    fault->answer = DiscFaultAnswer::Result;
    fault->value = iop::DI_RES_ERROR;
  } else if (stringEqual(value, "corrupt")) {
    fault->answer = DiscFaultAnswer::Corrupt;
    fault->value = 0;
  } else if (startsWith(value, "slow")) {
    // startsWith has matched four characters, so value[4] is at worst the NUL, and a bare "slow"
    // gets this message rather than the general one.
    if (value[4] != ':' ||
        !parseNumber(value + 5, end, false, MAX_SLOW_MILLISECONDS, &number)) {
      *why = "slow:MS takes a whole number of milliseconds from 0 to 60000";
      return false;
    }
    fault->answer = DiscFaultAnswer::Slow;
    fault->value = static_cast<uint32_t>(number);
  } else if (parseNumber(value, end, true, 0xFFFFFFFFull, &number)) {
    fault->answer = DiscFaultAnswer::Result;
    fault->value = static_cast<uint32_t>(number);
  } else {
    *why = ANSWER_WORDS;
    return false;
  }
  return true;
}

// --- Drawing from the seed ---------------------------------------------------

// splitmix64's finaliser: a well-mixed 64-bit value from any input.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A draw from 0 to 9999 for read number `read` of the run.
uint32_t chanceDraw(uint64_t seed, uint32_t read) {
  const uint64_t r = mix(seed ^ mix(read));
  // Scales the top 32 bits to 0..9999 by multiply and shift, without a division: 0x80000000 gives
  // 5000.
  return static_cast<uint32_t>(((r >> 32) * 10000) >> 32);
}

// Which bit of the block at `offset` a corrupt answer flips: 0 to 8191.
uint32_t corruptBit(uint64_t seed, uint64_t offset) {
  // The shift leaves 13 bits, enough to number each bit of a 1024-byte block. Only seed and offset
  // enter, so reading the same block again flips the same bit.
  return static_cast<uint32_t>(mix(seed ^ mix(offset ^ 0xC0FFEE)) >> 51);
}

// --- The device ------------------------------------------------------------

constexpr uint32_t BLOCK = iop::DI_READ_BLOCK_LENGTH;
constexpr uint64_t PROGRESS_INTERVAL_MICROS = 100000;  // ten a second
constexpr size_t PROGRESS_SIZE = 160;

struct DiscFaults {
  DiscFaultSetup setup;
  Device inner;
  const Platform* innerPlatform;
  Platform platform;
  bool realError;  // the disc source failed during the current command
  uint32_t reads;  // DI_CMD_READ commands so far
  uint64_t startMicros;
  uint64_t lastProgress;
  bool progressShown;
  // The program's buffer as it was before the inner drive wrote to it.
  uint8_t saved[BLOCK];
};

DiscFaults state;

// What the plan says for one read.
struct Decision {
  const DiscFault* answer;  // Result or Corrupt, or null
  uint32_t badMapError;     // nonzero: the bad map answers it
  const DiscFault* slow;    // or null
};

bool covers(const DiscFault& fault, uint64_t offset, uint32_t read) {
  switch (fault.where) {
    case DiscFaultWhere::Call:
      // Read numbers start at 1, so 0 is free to mean every read.
      return fault.call == 0 || fault.call == read;
    case DiscFaultWhere::Range:
      // Both ranges are half-open: with 1024-byte blocks, a fault over 0x400-0x800 covers reads at
      // 0x1 and 0x7FF, but not at 0 or 0x800.
      return offset < fault.end && offset + BLOCK > fault.start;
    case DiscFaultWhere::Chance:
      return false;  // drawn below
  }
  return false;
}

// Fills the slots in order of precedence: call and range faults in plan order, then the bad map,
// then one chance draw. The first fault to claim a slot keeps it. A delay has its own slot, so one
// read can be both slow and failed.
Decision decide(uint64_t offset, uint32_t read) {
  Decision d{nullptr, 0, nullptr};
  const DiscFaultPlan* plan = state.setup.plan;
  const uint32_t count = plan != nullptr ? plan->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const DiscFault& f = plan->faults[i];
    if (!covers(f, offset, read)) continue;
    if (f.answer == DiscFaultAnswer::Slow) {
      if (d.slow == nullptr) d.slow = &f;
    } else if (d.answer == nullptr) {
      d.answer = &f;
    }
  }
  if (d.answer == nullptr && state.setup.badMap != nullptr &&
      offset <= 0xFFFFFFFFull &&
      badMapHits(*state.setup.badMap, static_cast<uint32_t>(offset))) {
    d.badMapError = iop::DI_RES_ERROR;
  }
  bool drawn = false;
  uint32_t draw = 0;
  uint32_t below = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const DiscFault& f = plan->faults[i];
    if (f.where != DiscFaultWhere::Chance) continue;
    if (!drawn) {
      draw = chanceDraw(state.setup.seed, read);
      drawn = true;
    }
    // The chance faults split 0..9999 into adjoining bands: with 10% and then 5%, the first takes
    // draws 0 to 999 and the second 1000 to 1499, so 1200 picks the second and 1500 picks none.
    // Sharing one draw makes them exclude each other, and addDiscFault keeps the bands within
    // 10000.
    const uint32_t from = below;
    below += f.chance;
    if (draw < from || draw >= below) continue;
    if (f.answer == DiscFaultAnswer::Slow) {
      if (d.slow == nullptr) d.slow = &f;
    } else if (d.answer == nullptr && d.badMapError == 0) {
      d.answer = &f;
    }
    break;
  }
  return d;
}

// Without a clock, time stands at 0 and reads are logged as taking 0 microseconds.
uint64_t now() {
  return state.setup.clock.monotonicMicros != nullptr
             ? state.setup.clock.monotonicMicros()
             : 0;
}

void showProgress(uint64_t at) {
  if (state.setup.progress == nullptr ||
      state.setup.clock.monotonicMicros == nullptr) {
    return;
  }
  // Nothing in the first tenth of a second, so that a quick run stays
  // quiet; then at most ten a second.
  const uint64_t since =
      state.lastProgress != 0 ? state.lastProgress : state.startMicros;
  if (at - since < PROGRESS_INTERVAL_MICROS) return;
  char line[PROGRESS_SIZE];
  const size_t length = formatProgress(
      "dvdtest", blockReadsAnswered(), RANGE_BLOCKS, blockReadsFailed(),
      at - state.startMicros, line, sizeof line);
  state.setup.progress(line, length);
  state.progressShown = true;
  state.lastProgress = at;
}

bool readable(const DriveRequest& request) {
  return request.block != nullptr &&
         request.inputLength == iop::DI_COMMAND_LENGTH &&
         request.block[iop::DI_COMMAND_CODE] == iop::DI_CMD_READ;
}

DriveAnswer answerRead(const DriveRequest& request) {
  // Every read command counts, even one without a usable command block, so read@K numbers commands
  // and not blocks.
  const uint32_t read = ++state.reads;
  const uint64_t started = now();
  const bool hasBlock = readable(request);
  const uint64_t offset = hasBlock ? readOffset(request) : 0;
  uint8_t* out = static_cast<uint8_t*>(request.output);
  // Only a read the model drive can answer with data can take an answer
  // of the plan's instead.
  const bool answerable =
      hasBlock && out != nullptr && request.outputLength == BLOCK;
  // Decided before the drive runs, because a buffer that must be restored has to be saved before
  // the drive overwrites it.
  const Decision d = decide(offset, read);
  const bool replaces =
      answerable &&
      (d.badMapError != 0 ||
       (d.answer != nullptr && d.answer->answer == DiscFaultAnswer::Result));
  // The bytes the program's buffer holds: an answer other than the
  // drive's leaves them as they were, as a failed read does.
  if (replaces) {
    for (uint32_t i = 0; i < BLOCK; ++i) state.saved[i] = out[i];
  }

  // Has to be cleared before the inner command, during which readDiscNoting may set it.
  state.realError = false;
  // The drive runs even when its answer is to be replaced. Only an OK answer that is not already
  // injected is altered below, so a real read error wins over the plan.
  DriveAnswer answer = state.inner.command(state.inner.self, request);
  BlockOrigin origin = answer.injected   ? BlockOrigin::Injected
                       : state.realError ? BlockOrigin::Real
                                         : BlockOrigin::Drive;
  bool corrupted = false;
  if (answerable && !answer.injected && answer.result == iop::DI_RES_OK) {
    if (replaces) {
      for (uint32_t i = 0; i < BLOCK; ++i) out[i] = state.saved[i];
      answer.result = d.badMapError != 0 ? d.badMapError : d.answer->value;
      answer.injected = true;
      origin = BlockOrigin::Injected;
    } else if (d.answer != nullptr &&
               d.answer->answer == DiscFaultAnswer::Corrupt) {
      const uint32_t bit = corruptBit(state.setup.seed, offset);
      // Bit 13, for example, is bit 5 of byte 1. The result code stays OK, so only the data shows
      // the damage.
      out[bit >> 3] = static_cast<uint8_t>(out[bit >> 3] ^ (1u << (bit & 7)));
      corrupted = true;
      answer.injected = true;
      origin = BlockOrigin::Injected;
    }
  }
  if (d.slow != nullptr) {
    // The delay applies to failed reads too, and comes before the end time is taken, so the logged
    // duration includes it.
    if (state.setup.clock.sleepMicros != nullptr && d.slow->value != 0) {
      state.setup.clock.sleepMicros(static_cast<uint64_t>(d.slow->value) *
                                    1000);
    }
    // The wait is the plan's; a read error of the disc stays real.
    if (origin == BlockOrigin::Drive) origin = BlockOrigin::Injected;
    if (origin == BlockOrigin::Injected) answer.injected = true;
  }
  const uint64_t ended = now();
  const uint64_t micros = ended - started;
  // Durations beyond 32 bits, about 71 minutes, are capped rather than wrapped.
  blockLogAdd(BlockRecord{
      static_cast<uint32_t>(offset), answer.result, origin, corrupted,
      micros > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(micros)});
  showProgress(ended);
  return answer;
}

// Adapts to the Device's interface.
DriveAnswer command(void*, const DriveRequest& request) {
  // Other commands pass straight through: they are not counted, delayed or logged here.
  if (request.command != iop::DI_CMD_READ) {
    return state.inner.command(state.inner.self, request);
  }
  return answerRead(request);
}

constexpr Device DEVICE = {&state, command};

bool readDiscNoting(uint64_t offset, uint8_t* dst, uint32_t length) {
  const bool read = state.innerPlatform->readDisc(offset, dst, length);
  if (!read) state.realError = true;
  return read;
}

}  // namespace

// Tells by form alone whether a spec belongs to this parser; it may still be malformed. After
// "read:" or "read%" nothing more is looked at, while "read@" and "read=" depend on the answer:
// "read@3=corrupt" is accepted, "read@3=timeout" is not.
bool isDiscFaultSpec(const char* spec) {
  if (!startsWith(spec, KIND)) return false;
  const char next = spec[KIND_LENGTH];
  if (next == ':' || next == '%') return true;
  if (next != '@' && next != '=') return false;
  const char* value = findChar(spec, '=');
  if (*value == '\0') return false;
  ++value;
  return stringEqual(value, "corrupt") || startsWith(value, "slow");
}

// Splits the spec at its first '=': the part before says which reads, the part after what they
// get. The fault keeps the spec pointer, so the string must outlive the fault and any plan it is
// added to. On failure *fault may be partly filled.
bool parseDiscFault(const char* spec, DiscFault* fault, char* error,
                    size_t errorSize) {
  *fault = DiscFault{};
  fault->spec = spec;
  const char* equals = findChar(spec, '=');
  const char* where = spec + KIND_LENGTH;
  if (!startsWith(spec, KIND) || *equals == '\0') {
    reject(error, errorSize, spec,
           "expected read:START-END=ANSWER, read%P=ANSWER or "
           "read[@K]=ANSWER");
    return false;
  }
  if (*where == ':') {
    const char* dash = where + 1;
    while (dash != equals && *dash != '-') ++dash;
    uint64_t start;
    uint64_t end;
    if (dash == equals) {
      reject(error, errorSize, spec, "expected read:START-END=ANSWER");
      return false;
    }
    if (!parseNumber(where + 1, dash, true, ~0ull, &start)) {
      reject(error, errorSize, spec,
             "START must be a disc offset, decimal or hex after 0x");
      return false;
    }
    if (!parseNumber(dash + 1, equals, true, ~0ull, &end)) {
      reject(error, errorSize, spec,
             "END must be a disc offset, decimal or hex after 0x");
      return false;
    }
    if (end <= start) {
      reject(error, errorSize, spec, "END must be above START");
      return false;
    }
    fault->where = DiscFaultWhere::Range;
    fault->start = start;
    fault->end = end;
  } else if (*where == '%') {
    if (!parseChance(where + 1, equals, &fault->chance)) {
      reject(error, errorSize, spec,
             "P must be a percentage from 0 to 100, with at most two "
             "decimals");
      return false;
    }
    fault->where = DiscFaultWhere::Chance;
  } else if (*where == '@' || where == equals) {
    // Plain "read=ANSWER" leaves call at 0, every read, which is why an explicit "@0" is refused.
    uint64_t call = 0;
    if (*where == '@' &&
        (!parseNumber(where + 1, equals, false, 0xFFFFFFFFull, &call) ||
         call == 0)) {
      reject(error, errorSize, spec,
             "K must be a whole number from 1 to 4294967295");
      return false;
    }
    fault->where = DiscFaultWhere::Call;
    fault->call = static_cast<uint32_t>(call);
  } else {
    reject(error, errorSize, spec, "unknown kind");
    return false;
  }
  const char* why = nullptr;
  if (!parseAnswer(equals + 1, fault, &why)) {
    reject(error, errorSize, spec, why);
    return false;
  }
  return true;
}

bool addDiscFault(DiscFaultPlan* plan, const DiscFault& fault, char* error,
                  size_t errorSize) {
  Text text = textOver(error, errorSize);
  if (plan->count == MAX_DISC_FAULTS) {
    textPut(&text, "too many --fault options by disc position: at most ");
    textPutDecimal(&text, MAX_DISC_FAULTS);
    return false;
  }
  // Delays count in this sum too, since decide lays all read%P faults side by side in 10000
  // hundredths. Two faults of 60% would make 12000, so the second is refused.
  if (fault.where == DiscFaultWhere::Chance) {
    uint32_t total = fault.chance;
    for (uint32_t i = 0; i < plan->count; ++i) {
      if (plan->faults[i].where == DiscFaultWhere::Chance) {
        total += plan->faults[i].chance;
      }
    }
    if (total > 10000) {
      textPut(&text, "bad fault '");
      textPutEscaped(&text, fault.spec, stringLength(fault.spec));
      textPut(&text, "': the read%P faults add up to more than 100%");
      return false;
    }
  }
  plan->faults[plan->count++] = fault;
  return true;
}

// Chance faults need the seed for their draw and corrupt answers to choose the bit; the other
// faults never read it.
bool discFaultsUseSeed(const DiscFaultPlan* plan) {
  if (plan == nullptr) return false;
  for (uint32_t i = 0; i < plan->count; ++i) {
    const DiscFault& f = plan->faults[i];
    if (f.where == DiscFaultWhere::Chance ||
        f.answer == DiscFaultAnswer::Corrupt) {
      return true;
    }
  }
  return false;
}

const Device* discFaultsDevice() { return &DEVICE; }

// Copies the platform and replaces readDisc alone. `inner` has to outlive the run, since
// readDiscNoting calls through it, and the drive has to read through the returned platform for its
// failures to be logged as real.
const Platform* discFaultsPlatform(const Platform* inner) {
  state.innerPlatform = inner;
  state.platform = *inner;
  state.platform.readDisc = readDiscNoting;
  return &state.platform;
}

// The set-up is copied, but its plan and bad map stay pointers and have to live as long as
// commands come.
void discFaultsStart(const DiscFaultSetup& setup, const Device& inner) {
  state.setup = setup;
  state.inner = inner;
  state.realError = false;
  state.reads = 0;
  state.progressShown = false;
  state.lastProgress = 0;
  blockLogStart();
  // Comes after the set-up is stored, since now() reads the clock from it.
  state.startMicros = now();
}

void discFaultsClearProgress() {
  if (!state.progressShown) return;
  state.progressShown = false;
  // progress cannot be null here: only showProgress sets the flag, after checking the callback.
  state.setup.progress("", 0);
}

void discFaultsFinish() {
  // Clearing comes first because it calls the callback that the next line drops.
  discFaultsClearProgress();
  state.setup.progress = nullptr;
}

// Mixing spreads nearby clock values apart, and the shift keeps the seed within 32 bits.
uint64_t seedFromClock(uint64_t micros) { return mix(micros) >> 32; }

}  // namespace standin
