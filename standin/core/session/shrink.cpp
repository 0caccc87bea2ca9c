// --shrink (shrink.h): trials of candidate plans in copies of the runner,
// in batches taken in a fixed order.
#include "standin/core/session/shrink.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/statuses.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/disc_faults.h"
#include "standin/core/faults/faults.h"
#include "standin/core/options/option_table.h"
#include "standin/core/session/copies.h"
#include "standin/core/session/runner.h"
#include "standin/core/session/runner_lines.h"

namespace standin {
namespace {

constexpr uint32_t NO_ORIGIN = 0xFFFFFFFFu;
constexpr uint64_t BLOCK = RANGE_BLOCK_SIZE;

const RunnerPlatform* platform = nullptr;

// A fault of the plan being shrunk: the fault, its normalised text and
// its place in the given plan (NO_ORIGIN for one a step made).
struct PlanFault {
  Fault fault;
  char text[MAX_FAULT_TEXT + 1];
  uint32_t origin;
};

PlanFault plan[MAX_SHRINK_FAULTS];
uint32_t planCount = 0;

void setFault(PlanFault* entry, const Fault& fault, uint32_t origin) {
  entry->fault = fault;
  faultText(fault, entry->text, sizeof entry->text);
  entry->fault.spec = entry->text;
  entry->origin = origin;
}

// --- What the given plan's run answered (its copy's log) --------------------

FiredAnswer answers[MAX_FIRED_LOG];
uint32_t answerCount = 0;
bool lost[MAX_PLAN_FAULTS];
bool gathering = false;  // the copy in place 0 is the given plan's run

void takeTailLine(uint32_t place, const char* line) {
  if (!gathering || place != 0) return;
  FiredAnswer answer{};
  bool isLost = false;
  if (!readFiredLine(line, &answer, &isLost)) return;
  // An answer past the log's room loses its fault as the copy's own
  // overflow does.
  if (!isLost && answerCount < MAX_FIRED_LOG) {
    answers[answerCount++] = answer;
  } else {
    lost[answer.fault] = true;
  }
}

// A fault a step 1 replaces: of a kind placed by call number, not already
// placed at one call, whose answers the log holds whole.
bool replaceable(const PlanFault& entry) {
  const Fault& f = entry.fault;
  const FaultKindInfo& kind = FAULT_KINDS[static_cast<uint32_t>(f.kind)];
  if ((kind.wheres & PLACED_BY_CALL) == 0 || entry.origin == NO_ORIGIN ||
      lost[entry.origin]) {
    return false;
  }
  return !(f.where == FaultWhere::Calls && f.every == 1 && f.first == f.last);
}

// --- Candidates -------------------------------------------------------------

enum class Change : uint8_t {
  Keep,     // the plan as it is
  Part,     // faults [from, to) alone
  Without,  // all but faults [from, to)
  Replace,  // fault `from` by KIND@K=ANSWER for each call it answered;
            // from == planCount: every replaceable fault
  Set,      // fault `from` becomes `fault`
};

struct Candidate {
  Change change;
  uint32_t from;
  uint32_t to;
  Fault fault;
};

constexpr uint32_t MAX_CANDIDATES = 2 * MAX_SHRINK_FAULTS;
Candidate batch[MAX_CANDIDATES];
uint32_t batchCount = 0;

// Puts the replacements of plan[at] into out from *count: false when they
// would not fit.
bool putReplacements(uint32_t at, PlanFault* out, uint32_t* count) {
  const PlanFault& entry = plan[at];
  for (uint32_t i = 0; i < answerCount; ++i) {
    if (answers[i].fault != entry.origin) continue;
    if (*count == MAX_SHRINK_FAULTS) return false;
    Fault f = entry.fault;
    f.where = FaultWhere::Calls;
    f.first = answers[i].call;
    f.last = answers[i].call;
    f.every = 1;
    f.start = 0;
    f.end = 0;
    f.chance = 0;
    setFault(&out[(*count)++], f, NO_ORIGIN);
  }
  return true;
}

// The plan a candidate makes, into out (*count faults). False when it
// would hold more than MAX_SHRINK_FAULTS.
bool applyCandidate(const Candidate& c, PlanFault* out, uint32_t* count) {
  *count = 0;
  for (uint32_t i = 0; i < planCount; ++i) {
    const bool inside = i >= c.from && i < c.to;
    switch (c.change) {
      case Change::Part:
        if (!inside) continue;
        break;
      case Change::Without:
        if (inside) continue;
        break;
      case Change::Replace:
        if ((c.from == planCount && replaceable(plan[i])) || c.from == i) {
          if (!putReplacements(i, out, count)) return false;
          continue;
        }
        break;
      case Change::Set:
        if (i == c.from) {
          setFault(&out[(*count)++], c.fault, plan[i].origin);
          continue;
        }
        break;
      case Change::Keep:
        break;
    }
    if (*count == MAX_SHRINK_FAULTS) return false;
    out[(*count)++] = plan[i];
    out[*count - 1].fault.spec = out[*count - 1].text;
  }
  return true;
}

PlanFault made[MAX_SHRINK_FAULTS];

// Takes the candidate as the plan.
void takeCandidate(const Candidate& c) {
  uint32_t count = 0;
  if (!applyCandidate(c, made, &count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    plan[i] = made[i];
    plan[i].fault.spec = plan[i].text;
  }
  planCount = count;
}

// --- The copies' command lines ----------------------------------------------

constexpr uint32_t MAX_KEPT_ARGUMENTS = 64;
const char* copyArguments[MAX_KEPT_ARGUMENTS + MAX_SHRINK_FAULTS + 4];
uint32_t keptCount = 0;
char faultArguments[MAX_SHRINK_FAULTS][MAX_FAULT_TEXT + 9];
char seedArgument[32];
bool seedInTrials = false;

// What every trial is given alike: the shrink's own options, the plan and
// the seed are its own.
bool keptForTrials(uint8_t name) {
  const OptionName option = static_cast<OptionName>(name);
  return optionRow(option).withShrink && option != OptionName::Shrink &&
         option != OptionName::ShrinkStatus && option != OptionName::Jobs &&
         option != OptionName::Fault && option != OptionName::Seed;
}

bool addKept(const char* argument, void*) {
  if (keptCount == MAX_KEPT_ARGUMENTS) return false;
  copyArguments[keptCount++] = argument;
  return true;
}

// In a copy: its command line, for candidate `c`. The count of arguments.
int makeCopyLine(const Candidate& c) {
  uint32_t count = 0;
  uint32_t n = keptCount;
  if (applyCandidate(c, made, &count)) {
    for (uint32_t i = 0; i < count; ++i) {
      Text text = textOver(faultArguments[i], sizeof faultArguments[i]);
      textPut(&text, "--fault=");
      textPut(&text, made[i].text);
      copyArguments[n++] = faultArguments[i];
    }
  }
  if (seedInTrials) copyArguments[n++] = seedArgument;
  copyArguments[n] = nullptr;
  return static_cast<int>(n);
}

// --- Trials -----------------------------------------------------------------

uint32_t jobs = 1;
int keptStatus = 0;
uint32_t trials = 0;
bool becameCopy = false;
int copyArgumentTotal = 0;

bool keeps(int32_t status) {
  return status == keptStatus && status != STATUS_USAGE;
}

// Runs the batch in copies, oldest first: the first candidate that keeps
// the status, or batchCount. In a copy (becameCopy) its line is made.
uint32_t runBatch(int32_t* firstStatus = nullptr) {
  uint32_t next = 0;
  uint32_t head = 0;
  uint32_t found = batchCount;
  while (head < batchCount) {
    while (next < batchCount && next - head < jobs && found == batchCount) {
      const int32_t started = copyStart(next % jobs);
      if (started == 0) {
        becameCopy = true;
        copyArgumentTotal = makeCopyLine(batch[next]);
        return 0;
      }
      ++next;
    }
    if (head == next) break;
    const int32_t status = copyFinish(head % jobs);
    if (head == 0 && firstStatus != nullptr) *firstStatus = status;
    // Counted up to the one taken: the copies started past it at a
    // --jobs above 1 change nothing.
    if (found == batchCount) ++trials;
    if (found == batchCount && keeps(status)) found = head;
    ++head;
  }
  batchCount = 0;
  return found;
}

void addCandidate(Change change, uint32_t from, uint32_t to,
                  const Fault* fault = nullptr) {
  Candidate& c = batch[batchCount++];
  c.change = change;
  c.from = from;
  c.to = to;
  if (fault != nullptr) c.fault = *fault;
}

// --- Step 1: replace --------------------------------------------------------

// Whether the plan with fault `at` replaced stays within MAX_SHRINK_FAULTS.
bool fits(uint32_t at) {
  uint32_t count = 0;
  return applyCandidate(Candidate{Change::Replace, at, at + 1, {}}, made,
                        &count);
}

// False in a copy.
bool replaceFaults() {
  bool any = false;
  for (uint32_t i = 0; i < planCount; ++i) any = any || replaceable(plan[i]);
  if (!any) return true;
  // All at once, when their calls fit the plan.
  uint32_t count = 0;
  const Candidate all{Change::Replace, planCount, planCount, {}};
  if (applyCandidate(all, made, &count)) {
    batch[batchCount++] = all;
    const uint32_t kept = runBatch();
    if (becameCopy) return false;
    if (kept == 0) {
      takeCandidate(all);
      return true;
    }
  }
  // One at a time: the first that keeps, then those after it.
  for (uint32_t from = 0; from < planCount;) {
    uint32_t places[MAX_SHRINK_FAULTS];
    for (uint32_t i = from; i < planCount; ++i) {
      if (!replaceable(plan[i]) || !fits(i)) continue;
      places[batchCount] = i;
      addCandidate(Change::Replace, i, i + 1);
    }
    const uint32_t tried = batchCount;
    if (tried == 0) break;
    const uint32_t first = runBatch();
    if (becameCopy) return false;
    if (first == tried) break;
    const uint32_t at = places[first];
    const uint32_t before = planCount;
    takeCandidate(Candidate{Change::Replace, at, at + 1, {}});
    from = at + 1 + planCount - before;  // past its replacements
  }
  return true;
}

// --- Step 2: drop (ddmin) ---------------------------------------------------

bool dropFaults() {
  uint32_t parts = 2;
  while (planCount >= 2) {
    uint32_t from = 0;
    uint32_t to = 0;
    bool without = false;
    for (uint32_t k = 0;
         ddminCandidate(planCount, parts, k, &from, &to, &without); ++k) {
      addCandidate(without ? Change::Without : Change::Part, from, to);
    }
    const uint32_t first = runBatch();
    if (becameCopy) return false;
    if (first < parts) {
      ddminCandidate(planCount, parts, first, &from, &to, &without);
      takeCandidate(Candidate{Change::Part, from, to, {}});
      parts = 2;
    } else if (first < 2 * parts) {
      ddminCandidate(planCount, parts, first, &from, &to, &without);
      takeCandidate(Candidate{Change::Without, from, to, {}});
      parts = parts > 2 ? parts - 1 : 2;
    } else if (parts < planCount) {
      parts = 2 * parts < planCount ? 2 * parts : planCount;
    } else {
      break;
    }
  }
  return true;
}

// --- Steps 3 and 4: searches ------------------------------------------------

enum class Bound : uint8_t {
  Call,       // @K: K toward 1
  RangeLow,   // @K-L: K toward L
  RangeHigh,  // @K-L: L toward K
  DiscLow,    // :START-END: START toward END, by blocks
  DiscHigh,   // :START-END: END toward START, by blocks
};

// The fault with the bound at `value`.
Fault withBound(const Fault& base, Bound bound, uint64_t value) {
  Fault f = base;
  switch (bound) {
    case Bound::Call:
      f.first = static_cast<uint32_t>(value);
      f.last = f.first;
      break;
    case Bound::RangeLow:
      f.first = static_cast<uint32_t>(value);
      break;
    case Bound::RangeHigh:
      f.last = static_cast<uint32_t>(value);
      break;
    case Bound::DiscLow:
      f.start = value * BLOCK;
      break;
    case Bound::DiscHigh:
      f.end = value * BLOCK;
      break;
  }
  return f;
}

// Moves a bound of fault `at` from `goal + step * distance` (which keeps)
// toward `goal` (step +1: down to it, -1: up to it), to the nearest value
// whose trial keeps the status. False in a copy.
bool searchBound(uint32_t at, Bound bound, uint64_t goal, int step,
                 uint64_t distance) {
  const auto valueAt = [&](uint64_t d) {
    return step > 0 ? goal + d : goal - d;
  };
  uint64_t low = 0;
  uint64_t high = distance;  // keeps
  while (low < high) {
    uint64_t probes[SEARCH_PROBES];
    uint32_t count = 0;
    for (uint32_t k = 0; k < SEARCH_PROBES; ++k) {
      const uint64_t d = low + (high - low) * k / SEARCH_PROBES;
      if (count != 0 && probes[count - 1] == d) continue;
      probes[count++] = d;
      const Fault f = withBound(plan[at].fault, bound, valueAt(d));
      addCandidate(Change::Set, at, at + 1, &f);
    }
    const uint32_t first = runBatch();
    if (becameCopy) return false;
    if (first < count) {
      high = probes[first];
      if (first > 0) low = probes[first - 1] + 1;
    } else {
      low = probes[count - 1] + 1;
    }
  }
  if (high != distance) {
    const Fault f = withBound(plan[at].fault, bound, valueAt(high));
    setFault(&plan[at], f, plan[at].origin);
  }
  return true;
}

bool lowerCalls() {
  for (uint32_t i = 0; i < planCount; ++i) {
    const Fault& f = plan[i].fault;
    if (f.where != FaultWhere::Calls || f.every != 1 || f.first != f.last ||
        f.first == 1) {
      continue;
    }
    if (!searchBound(i, Bound::Call, 1, 1, f.first - 1)) return false;
  }
  return true;
}

bool narrowRanges() {
  for (uint32_t i = 0; i < planCount; ++i) {
    const Fault& f = plan[i].fault;
    if (f.where == FaultWhere::Calls && f.every == 1 && f.first < f.last) {
      if (!searchBound(i, Bound::RangeLow, f.last, -1, f.last - f.first)) {
        return false;
      }
      const Fault& g = plan[i].fault;
      if (!searchBound(i, Bound::RangeHigh, g.first, 1, g.last - g.first)) {
        return false;
      }
    } else if (f.where == FaultWhere::Disc) {
      const uint64_t firstBlock = f.start / BLOCK;
      const uint64_t endBlock = (f.end + BLOCK - 1) / BLOCK;
      if (endBlock - firstBlock < 2) continue;
      if (!searchBound(i, Bound::DiscLow, endBlock - 1, -1,
                       endBlock - 1 - firstBlock)) {
        return false;
      }
      const Fault& g = plan[i].fault;
      const uint64_t lowBlock = g.start / BLOCK;
      if (!searchBound(i, Bound::DiscHigh, lowBlock + 1, 1,
                       endBlock - lowBlock - 1)) {
        return false;
      }
    }
  }
  return true;
}

// --- The ends ---------------------------------------------------------------

void sayStatusWords(runner::Line* line, int status) {
  runner::linePutDecimal(line, status);
  if (const char* words = statusWords(status)) {
    runner::linePut(line, " (");
    runner::linePut(line, words);
    runner::linePut(line, ")");
  }
}

void linePutSeed(runner::Line* line, uint64_t seed) {
  char digits[24];
  Text text = textOver(digits, sizeof digits);
  textPutUnsigned(&text, seed);
  runner::linePut(line, digits);
}

// Whether the plan draws on the seed: a chance or a corrupt fault
// (discFaultsUseSeed's rule).
bool planUsesSeed() {
  for (uint32_t i = 0; i < planCount; ++i) {
    const Fault& f = plan[i].fault;
    if (f.where == FaultWhere::Chance || f.answer == FaultAnswer::Corrupt) {
      return true;
    }
  }
  return false;
}

// The plan found, on standard output: 0, or the error of its write.
int32_t printPlan(uint64_t seed) {
  static char line[MAX_SHRINK_FAULTS * (MAX_FAULT_TEXT + 9) + 40];
  Text text = textOver(line, sizeof line);
  for (uint32_t i = 0; i < planCount; ++i) {
    if (i != 0) textPutChar(&text, ' ');
    textPut(&text, "--fault ");
    textPut(&text, plan[i].text);
  }
  if (planUsesSeed()) {
    textPut(&text, " --seed ");
    textPutUnsigned(&text, seed);
  }
  textPutChar(&text, '\n');
  return runner::writeAll(STANDARD_OUTPUT, line, text.length);
}

// n divided by d (d > 0), by shifts and subtractions: the target has no
// divide instruction.
uint64_t quotient(uint64_t n, uint64_t d) {
  uint64_t q = 0;
  uint64_t rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1) | ((n >> bit) & 1u);
    if (rest >= d) {
      rest -= d;
      q |= 1ull << bit;
    }
  }
  return q;
}

}  // namespace

bool ddminCandidate(uint32_t count, uint32_t parts, uint32_t candidate,
                    uint32_t* from, uint32_t* to, bool* without) {
  if (parts < 2 || parts > count) return false;
  const uint32_t total = parts > 2 ? 2 * parts : parts;
  if (candidate >= total) return false;
  const uint32_t part = candidate < parts ? candidate : candidate - parts;
  *without = candidate >= parts;
  *from = static_cast<uint32_t>(
      quotient(static_cast<uint64_t>(count) * part, parts));
  *to = static_cast<uint32_t>(
      quotient(static_cast<uint64_t>(count) * (part + 1), parts));
  return true;
}

bool runShrink(const RunnerPlatform* runnerPlatform, int argc,
               const char* const* argv, const Options& options, int* status,
               int* copyArgc, const char* const** copyArgv) {
  platform = runnerPlatform;
  *status = STATUS_USAGE;
  if (options.faults.count > MAX_SHRINK_FAULTS) {
    runner::Line line;
    runner::startSaying(&line);
    runner::linePut(&line, "--shrink: at most ");
    runner::linePutDecimal(&line, MAX_SHRINK_FAULTS);
    runner::linePut(&line, " faults");
    runner::endLine(&line);
    return false;
  }
  keptCount = 0;
  copyArguments[keptCount++] = argv[0];
  if (!keepOptions(argv + 1, static_cast<uint32_t>(argc - 1), keptForTrials,
                   addKept, nullptr)) {
    runnerSay("--shrink: the command line is too long");
    return false;
  }
  // What every copy would refuse is refused once, before any runs.
  if (!copiesInputsUsable(options)) return false;
  planCount = 0;
  for (uint32_t i = 0; i < options.faults.count; ++i) {
    setFault(&plan[planCount++], options.faults.faults[i], i);
  }
  // The seed: the one given, else one drawn once for every trial.
  uint64_t seed = options.seed;
  seedInTrials = options.seedGiven || discFaultsUseSeed(&options.faults);
  if (!options.seedGiven && seedInTrials) {
    seed = seedFromClock(platform->monotonicMicros());
    runner::Line line;
    runner::startSaying(&line);
    runner::linePut(&line, "random faults use seed ");
    linePutSeed(&line, seed);
    runner::linePut(&line, "; --seed ");
    linePutSeed(&line, seed);
    runner::linePut(&line, " repeats this shrink");
    runner::endLine(&line);
  }
  {
    Text text = textOver(seedArgument, sizeof seedArgument);
    textPut(&text, "--seed=");
    textPutUnsigned(&text, seed);
  }
  jobs = copyJobs(platform, options);
  copiesBegin(platform, jobs, takeTailLine);
  trials = 0;
  becameCopy = false;
  answerCount = 0;
  for (bool& l : lost) l = false;
  *copyArgv = copyArguments;
  // The given plan's run: the status to keep, and the calls its faults
  // answered.
  keptStatus =
      options.shrinkStatus != 0 ? static_cast<int>(options.shrinkStatus) : -2;
  gathering = true;
  addCandidate(Change::Keep, 0, 0);
  int32_t given = -1;
  runBatch(&given);
  gathering = false;
  if (becameCopy) {
    *copyArgc = copyArgumentTotal;
    return true;
  }
  if (given < 0) {
    runnerSay("--shrink: the given plan's run could not be started");
    *status = STATUS_RUNNER_FAILED;
    return false;
  }
  if (options.shrinkStatus == 0) keptStatus = given;
  if (given != keptStatus || given == STATUS_THREAD_ENDED ||
      given == STATUS_USAGE) {
    runner::Line line;
    runner::startSaying(&line);
    runner::linePut(&line, "--shrink: the given plan's run ended with status ");
    runner::linePutDecimal(&line, given);
    if (options.shrinkStatus != 0) {
      runner::linePut(&line, ", not ");
      runner::linePutDecimal(&line, options.shrinkStatus);
    }
    runner::linePut(&line, "; nothing to shrink");
    runner::endLine(&line);
    *status = STATUS_NOTHING_TO_SHRINK;
    return false;
  }
  // A run without any fault first: when it ends as the plan's does, no
  // fault is the cause and none is named.
  addCandidate(Change::Part, 0, 0);
  const bool noneNeeded = runBatch() == 0;
  if (becameCopy) {
    *copyArgc = copyArgumentTotal;
    return true;
  }
  if (noneNeeded) {
    planCount = 0;
    // A range narrowed to one call is lowered too.
  } else if (!replaceFaults() || !dropFaults() || !lowerCalls() ||
             !narrowRanges() || !lowerCalls()) {
    *copyArgc = copyArgumentTotal;
    return true;
  }
  // A reader gone: quietly, as every output of the runner.
  if (const int32_t error = printPlan(seed)) {
    *status = runner::standardOutputFailed(error);
    return false;
  }
  runner::Line line;
  runner::startSaying(&line);
  runner::linePut(&line, "--shrink: ");
  if (planCount == 0) {
    runner::linePut(&line, "no fault is needed: a run without any ends with");
  } else {
    runner::linePutDecimal(&line, planCount);
    runner::linePut(&line, planCount == 1 ? " fault" : " faults");
    runner::linePut(&line, ",");
  }
  runner::linePut(&line, " status ");
  sayStatusWords(&line, keptStatus);
  runner::linePut(&line, ", after ");
  runner::linePutDecimal(&line, trials);
  runner::linePut(&line, trials == 1 ? " trial" : " trials");
  runner::endLine(&line);
  *status = STATUS_THREAD_ENDED;
  return false;
}

}  // namespace standin
