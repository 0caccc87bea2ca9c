/*
 * Runs a program once without a firing fault, then once per single-fault point, and sorts how each
 * run ended into a table of verdicts. runSweep takes the call counts and console digest from the
 * clean run, settle and advance walk the points, and a ring of running copies is collected oldest
 * first. finishPoint must come before record, because judge reads the output that finishPoint left
 * in `current`. Control leaves runSweep in two ways: true in a copy, with its command line made,
 * and false in the runner, with the exit status set.
 */
#include "standin/core/session/sweep.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/sha256.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/faults.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/options/option_table.h"
#include "standin/core/record/console_lines.h"
#include "standin/core/session/copies.h"
#include "standin/core/session/runner.h"
#include "standin/core/session/runner_lines.h"

namespace standin {

void (*sweepPointHook)(const SweepPoint& point) = nullptr;
void (*sweepEndHook)(const SweepEnd& end) = nullptr;

namespace {

constexpr uint32_t MAX_COPY_ARGUMENTS = 256;
// The two places past the maximum hold the fault argument and the closing null that startPoint
// adds. runSweep refuses a command line that fills all MAX_COPY_ARGUMENTS, so both always fit.
const char* copyArguments[MAX_COPY_ARGUMENTS + 2];
uint32_t copyArgumentCount = 0;
// One buffer shared by every point: pointText overwrites it, so a text got from it holds only
// until the next call.
char faultArgument[16 + MAX_FAULT_TEXT];
constexpr char NEVER_FIRES[] = "--fault=read@4294967295=error";

const RunnerPlatform* platform = nullptr;

// The answers a point gives a kind, in the order swept.
uint32_t answersOf(const FaultKindInfo& kind, const char* answers[3]) {
  // A kind that takes a result word gets three points per call. Any other kind gets one, and where
  // several of the flags below are set the last one tested wins, as each writes answers[0].
  if ((kind.answers & TAKES_RESULT) != 0) {
    answers[0] = "timeout";
    answers[1] = "error";
    answers[2] = "3";  // a result word the program knows no name for
    return 3;
  }
  if ((kind.answers & TAKES_FAIL) != 0) answers[0] = "fail";
  if ((kind.answers & TAKES_REFUSE) != 0) answers[0] = "refuse";
  if ((kind.answers & TAKES_RETURN) != 0) answers[0] = "return";
  if ((kind.answers & TAKES_NUMBER) != 0) answers[0] = "-1";
  return 1;
}

// --- The sweep's own options, left out of the copies' command lines ---------

bool notTheSweeps(uint8_t name) {
  const OptionName option = static_cast<OptionName>(name);
  return option != OptionName::Sweep && option != OptionName::Points &&
         option != OptionName::Report && option != OptionName::Junit &&
         option != OptionName::Jobs;
}

bool addCopyArgument(const char* argument, void*) {
  if (copyArgumentCount == MAX_COPY_ARGUMENTS) return false;
  copyArguments[copyArgumentCount++] = argument;
  return true;
}

// The copy being judged: its output.
const CopyOutput* current = nullptr;

// --- Verdicts
// ------------------------------------------------------------------

enum class Verdict : uint8_t {
  Reported,
  Silent,
  Hung,
  Faulted,
  RunnerFailed,
};
// A verdict's value indexes VERDICT_NAMES, the table's WIDTHS and the columns of tally, so a new
// verdict needs its entry at the same position in each, and this count raised.
constexpr uint32_t VERDICTS = 5;

constexpr uint32_t at(Verdict verdict) {
  return static_cast<uint32_t>(verdict);
}

constexpr const char* VERDICT_NAMES[VERDICTS] = {"reported", "silent", "hung",
                                                 "faulted", "runner-failed"};

// Endings that are the program's own, a digest mismatch and shown errors among them. The clean run
// must end in one of these too, or there is no console to compare with.
bool endedByItself(int32_t status) {
  return status == STATUS_THREAD_ENDED || status == STATUS_MD5_MISMATCH ||
         status == STATUS_STOPPED_IN_EXIT || status == STATUS_ERRORS_SHOWN;
}

// The clean run's console as a SHA-256 digest, 64 hex digits and the NUL, kept with its length for
// judge to compare.
char cleanConsole[65];
uint64_t cleanBytes = 0;

// The order matters: hung and faulted are picked out first, so that what is then not the program's
// own ending can only be the runner's failure. The consoles are compared last, for runs that ended
// by themselves.
Verdict judge(int32_t status) {
  if (status == STATUS_HUNG) return Verdict::Hung;
  if (status == STATUS_PROGRAM_FAULTED || status == STATUS_WORD_ONLY_STORE) {
    return Verdict::Faulted;
  }
  if (!endedByItself(status)) return Verdict::RunnerFailed;
  char digest[65];
  // The digest is finished on a copy of the hash state, which leaves the one in the copy's output
  // as it was.
  Sha256 console = current->console;
  sha256End(&console, digest);
  return current->consoleBytes == cleanBytes &&
                 stringEqual(digest, cleanConsole)
             ? Verdict::Silent
             : Verdict::Reported;
}

// --- Output
// --------------------------------------------------------------------

void writeError(const char* s) {
  platform->write(STANDARD_ERROR, s, static_cast<uint32_t>(stringLength(s)));
}

// A column of the table: `value` right-aligned in `width`.
void putColumn(Text* text, uint64_t value, uint32_t width) {
  char digits[24];
  Text number = textOver(digits, sizeof digits);
  textPutDecimal(&number, static_cast<int64_t>(value));
  // A value wider than its column is written whole and pushes the rest of the row right; no digit
  // is dropped.
  for (size_t i = number.length; i < width; ++i) textPutChar(text, ' ');
  textPut(text, digits);
}

// --- The points
// ------------------------------------------------------------------

struct Point {
  uint32_t kind;
  uint32_t call;  // from 1; 0: every call (a kind placed by no call number)
  uint32_t answer;
};

// Calls of each kind in the clean run, which bound the points settle gives out.
uint32_t calls[FAULT_KIND_COUNT];
bool wanted[FAULT_KIND_COUNT];

// The first point at or after *point that the sweep runs; false past the
// last.
bool settle(Point* point) {
  // Carries an answer past the last into the next call, and a call past the last into the next
  // kind. With 2 calls of a kind that has 3 answers, call 1 answer 3 becomes call 2 answer 0; call
  // 3 is past the end, so the walk goes on at call 1 of the next kind. Kinds not asked for or
  // never called give no point.
  for (; point->kind < FAULT_KIND_COUNT; ++point->kind) {
    const FaultKindInfo& kind = FAULT_KINDS[point->kind];
    const char* answers[3];
    const uint32_t answerCount = answersOf(kind, answers);
    const bool byCall = (kind.wheres & PLACED_BY_CALL) != 0;
    // A kind not placed by call number has one fault for all its calls, so it counts as a single
    // call if the clean run made any, and as none otherwise.
    const uint32_t last =
        byCall ? calls[point->kind] : (calls[point->kind] != 0 ? 1 : 0);
    if (wanted[point->kind] && point->answer >= answerCount) {
      point->answer = 0;
      ++point->call;
    }
    if (wanted[point->kind] && point->call <= last) return true;
    point->call = 1;
    point->answer = 0;
  }
  return false;
}

void advance(Point* point) {
  ++point->answer;
  settle(point);
}

const char* pointText(const Point& point) {
  const FaultKindInfo& kind = FAULT_KINDS[point.kind];
  const char* answers[3];
  answersOf(kind, answers);
  Text text = textOver(faultArgument, sizeof faultArgument);
  textPut(&text, "--fault=");
  textPut(&text, kind.name);
  if ((kind.wheres & PLACED_BY_CALL) != 0) {
    textPutChar(&text, '@');
    textPutDecimal(&text, point.call);
  }
  textPutChar(&text, '=');
  textPut(&text, answers[point.answer]);
  return faultArgument;
}

struct Running {
  Point point;
};

// The points now running, as a ring: a point stays at its copy's place until that copy is
// collected.
Running window[MAX_JOBS];

// Starts a copy running `fault` (null: the clean run) in the window's place
// `place`. 1 in the runner (or a negated error, the place then done with
// status -1), 0 in the copy (its command line made).
int32_t startPoint(const char* fault, uint32_t place) {
  const int32_t started = copyStart(place);
  if (started != 0) return started;
  // Reached only in the copy, so the runner's own argument list keeps its length and every point
  // starts from the same command line.
  if (fault != nullptr) copyArguments[copyArgumentCount++] = fault;
  copyArguments[copyArgumentCount] = nullptr;
  return 0;
}

// The status of the copy in the window's place `place` once it ended, -1
// when it could not be waited for; its output then the one judged.
int32_t finishPoint(uint32_t place) {
  const int32_t status = copyFinish(place);
  current = &copyOutput(place);
  return status;
}

// The kinds KINDS names: "all" or names joined by commas. False after a
// usage line.
bool takeKinds(const char* list) {
  // The order of the names does not matter, since the points follow FAULT_KINDS. A name given
  // twice is swept once.
  for (bool& w : wanted) w = stringEqual(list, "all");
  if (stringEqual(list, "all")) return true;
  const char* p = list;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != ',') ++end;
    bool found = false;
    for (uint32_t i = 0; i < FAULT_KIND_COUNT; ++i) {
      const char* name = FAULT_KINDS[i].name;
      const size_t length = stringLength(name);
      // Comparing the length as well makes the whole name match: "re" is not taken for "read". An
      // empty name, as in "read,,open", matches nothing and is refused.
      if (static_cast<size_t>(end - p) == length && startsWith(p, name)) {
        wanted[i] = true;
        found = true;
      }
    }
    if (!found) {
      runner::Line line;
      runner::startSaying(&line);
      runner::linePut(&line, "bad --sweep ");
      runner::linePutQuoted(&line, list);
      runner::linePut(&line,
                      ": expected all or kinds of faults joined by commas "
                      "(open, queue, heap, alloc, free, receive, submit, "
                      "reset, cmd86, diskid, read, partition, destroy) (see "
                      "dvdtest --help)");
      runner::endLine(&line);
      return false;
    }
    p = *end == ',' ? end + 1 : end;
  }
  return true;
}

uint32_t tally[FAULT_KIND_COUNT][VERDICTS];

void record(const Point& point, int32_t status) {
  // A negative status means there is no ending to judge, so it goes straight to runner-failed.
  const Verdict verdict = status < 0 ? Verdict::RunnerFailed : judge(status);
  ++tally[point.kind][at(verdict)];
  const char* fault = pointText(point) + 8;  // past "--fault="
  if (sweepPointHook != nullptr) {
    sweepPointHook(
        SweepPoint{fault, status, VERDICT_NAMES[at(verdict)],
                   current->facts.hasDigest ? current->facts.digest : nullptr});
  }
}

void writeTable(uint32_t points) {
  char line[160];
  Text text = textOver(line, sizeof line);
  textPut(&text, "dvdtest: sweep of ");
  textPutDecimal(&text, points);
  textPut(&text, points == 1 ? " point\n" : " points\n");
  writeError(line);
  writeError(
      "kind       points  reported  silent  hung  faulted  runner-failed\n");
  // Each width is that of its heading with the two spaces before it, "  reported" being 10. The
  // name's 9 and the 8 for points make the 17 of "kind       points".
  static constexpr uint32_t WIDTHS[VERDICTS] = {10, 8, 6, 9, 15};
  uint32_t total[VERDICTS] = {};
  // The round past the last kind prints the sums, which the rounds before it have gathered in
  // total.
  for (uint32_t k = 0; k <= FAULT_KIND_COUNT; ++k) {
    const bool sum = k == FAULT_KIND_COUNT;
    if (!sum && !wanted[k]) continue;
    const uint32_t* row = sum ? total : tally[k];
    uint32_t all = 0;
    for (uint32_t v = 0; v < VERDICTS; ++v) all += row[v];
    text = textOver(line, sizeof line);
    const char* name = sum ? "all" : FAULT_KINDS[k].name;
    textPut(&text, name);
    for (size_t i = stringLength(name); i < 9; ++i) textPutChar(&text, ' ');
    putColumn(&text, all, 8);
    for (uint32_t v = 0; v < VERDICTS; ++v) {
      putColumn(&text, row[v], WIDTHS[v]);
      if (!sum) total[v] += row[v];
    }
    textPutChar(&text, '\n');
    writeError(line);
  }
}

// The clean run's digest, for sweepEndHook.
char cleanDigest[sizeof ConsoleFacts::digest];
bool cleanHasDigest = false;

void tellEnd(int32_t cleanStatus, const uint32_t* cleanCalls, int status) {
  if (sweepEndHook == nullptr) return;
  sweepEndHook(SweepEnd{cleanStatus, cleanHasDigest ? cleanDigest : nullptr,
                        cleanCalls, wanted, &tally[0][0], VERDICT_NAMES,
                        VERDICTS, status});
}

}  // namespace

bool runSweep(const RunnerPlatform* runnerPlatform, int argc,
              const char* const* argv, const Options& options, int* status,
              int* copyArgc, const char* const** copyArgv) {
  // Kept for writeError, which the table is written through.
  platform = runnerPlatform;
  *status = STATUS_USAGE;
  if (!takeKinds(options.sweepKinds)) return false;
  copyArgumentCount = 0;
  copyArguments[copyArgumentCount++] = argv[0];
  if (!keepOptions(argv + 1, static_cast<uint32_t>(argc - 1), notTheSweeps,
                   addCopyArgument, nullptr) ||
      copyArgumentCount == MAX_COPY_ARGUMENTS) {
    runnerSay("--sweep: the command line is too long");
    return false;
  }
  *copyArgc = static_cast<int>(copyArgumentCount + 1);
  *copyArgv = copyArguments;
  // What every copy would refuse is refused once, before any runs.
  if (!copiesInputsUsable(options)) return false;
  // The clean run: the calls of each kind, and the console to judge by.
  // Calls are counted under a plan: one fault that never fires.
  const uint32_t jobs = copyJobs(platform, options);
  // Place 0 serves the clean run alone and is free again once finishPoint has collected it, before
  // the first point starts there.
  copiesBegin(platform, jobs, nullptr);
  int32_t started = startPoint(NEVER_FIRES, 0);
  if (started == 0) {
    *copyArgc = static_cast<int>(copyArgumentCount);
    return true;
  }
  const int32_t cleanStatus = finishPoint(0);
  // What later steps need of the clean run is taken out of `current` here, because the next
  // finishPoint points it at another copy.
  cleanHasDigest = current->facts.hasDigest;
  for (size_t i = 0; i < sizeof cleanDigest; ++i) {
    cleanDigest[i] = current->facts.digest[i];
  }
  if (cleanStatus < 0 || !endedByItself(cleanStatus) || !current->pastConsole) {
    runner::Line line;
    runner::startSaying(&line);
    runner::linePut(&line, "--sweep: the clean run ended with status ");
    runner::linePutDecimal(&line, cleanStatus);
    runner::linePut(&line, "; nothing to sweep");
    runner::endLine(&line);
    *status = STATUS_SWEEP_FOUND;
    tellEnd(cleanStatus, nullptr, *status);
    return false;
  }
  Sha256 console = current->console;
  sha256End(&console, cleanConsole);
  cleanBytes = current->consoleBytes;
  {
    // The counts are decimal numbers parted by spaces, after an optional 'c', in the order of
    // FAULT_KINDS.
    const char* p = current->counts;
    if (*p == 'c') ++p;
    for (uint32_t i = 0; i < FAULT_KIND_COUNT; ++i) {
      while (*p == ' ') ++p;
      const char* end = p;
      while (*end >= '0' && *end <= '9') ++end;
      uint64_t value = 0;
      readNumber(p, end, NumberForm::Decimal, 0xFFFFFFFFu, &value);
      calls[i] = static_cast<uint32_t>(value);
      p = end;
    }
  }
  for (auto& row : tally) {
    for (uint32_t& count : row) count = 0;
  }
  // A window of running copies, collected oldest first: the points come
  // out in order whatever ends first.
  Point next{0, 1, 0};
  bool more = settle(&next);
  uint32_t head = 0;
  uint32_t running = 0;
  uint32_t points = 0;
  while (more || running != 0) {
    while (more && running < jobs) {
      // The first free place after the running ones: with 4 jobs, head 3 and 2 running, (3 + 2) %
      // 4 gives place 1.
      const uint32_t place = (head + running) % jobs;
      window[place].point = next;
      started = startPoint(pointText(next), place);
      if (started == 0) {
        *copyArgc = static_cast<int>(copyArgumentCount);
        return true;
      }
      ++running;
      advance(&next);
      more = next.kind < FAULT_KIND_COUNT;
    }
    // Waits for the oldest copy even if a later one has ended. A copy that failed to start comes
    // through here as well, with status -1, and so still gets its row in the tally.
    const int32_t pointStatus = finishPoint(head);
    record(window[head].point, pointStatus);
    ++points;
    head = (head + 1) % jobs;
    --running;
  }
  writeTable(points);
  // Silent points show in the table but do not change the exit status.
  bool found = false;
  for (const auto& row : tally) {
    found = found || row[at(Verdict::Hung)] != 0 ||
            row[at(Verdict::Faulted)] != 0 ||
            row[at(Verdict::RunnerFailed)] != 0;
  }
  *status = found ? STATUS_SWEEP_FOUND : STATUS_THREAD_ENDED;
  tellEnd(cleanStatus, calls, *status);
  return false;
}

}  // namespace standin
