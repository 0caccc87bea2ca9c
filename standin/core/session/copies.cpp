// The window of copies (copies.h): starting them, reading what they write
// and waiting for them, for the sweep and the shrink alike.
#include "standin/core/session/copies.h"

#include "standin/core/base/text.h"
#include "standin/core/files/runner_disc.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/session/runner_lines.h"

namespace standin {
namespace {

// Set by copiesBegin, which must run before copyStart or copyFinish: both call through this
// pointer with no null test.
const RunnerPlatform* platform = nullptr;
void (*handTailLine)(uint32_t place, const char* line) = nullptr;
// Set only on copyStart's path where startCopy returned 0, so it stays false in the runner itself.
bool isCopy = false;

struct Place {
  CopyOutput output;
  int32_t status;  // its exit status once done; -1: the runner failed it
  bool done;
};

Place places[MAX_JOBS];
// Indexed by the number startCopy gives and awaitCopy hands back, which need not equal the place.
uint32_t placeOfCopy[MAX_COPIES];  // a running copy's place in the window

// Only the first line starting with 'c' is kept; once counts is filled, a second one goes to
// handTailLine like the others. takeBytes stops lineLength at 255, which leaves room for the NUL.
void endTailLine(uint32_t place) {
  CopyOutput& out = places[place].output;
  out.line[out.lineLength] = '\0';
  if (out.line[0] == 'c' && out.counts[0] == '\0') {
    // The bound includes lineLength so that the NUL is copied too.
    for (uint32_t i = 0; i <= out.lineLength; ++i) out.counts[i] = out.line[i];
  } else if (handTailLine != nullptr) {
    handTailLine(place, out.line);
  }
  out.lineLength = 0;
}

// A piece may be cut anywhere, so pastConsole and the unfinished line stay in the place between
// calls. For the 8 bytes "ab", NUL, "c 1", newline, "f", two go to the digest, "c 1" is ended as a
// line and "f" waits for the next piece.
void takeBytes(uint32_t place, const char* bytes, size_t length) {
  CopyOutput& out = places[place].output;
  size_t consoleLength = 0;
  if (!out.pastConsole) {
    while (consoleLength < length && bytes[consoleLength] != '\0') {
      ++consoleLength;
    }
    sha256Feed(&out.console, bytes, consoleLength);
    consoleLinesFeed(&out.facts, bytes, consoleLength);
    out.consoleBytes += consoleLength;
    if (consoleLength == length) return;
    out.pastConsole = true;
    ++consoleLength;  // the NUL
  }
  for (size_t i = consoleLength; i < length; ++i) {
    if (bytes[i] == '\n') {
      // Bytes past the 255th of a line are dropped until its newline, so an overlong line is cut,
      // not split in two.
      endTailLine(place);
    } else if (out.lineLength + 1 < sizeof out.line) {
      out.line[out.lineLength++] = bytes[i];
    }
  }
}

void startOutput(CopyOutput* out) {
  out->consoleBytes = 0;
  out->pastConsole = false;
  out->counts[0] = '\0';
  out->lineLength = 0;
  sha256Start(&out->console);
  consoleLinesStart(&out->facts);
}

void takeCopyOutput(void*, uint32_t copy, int32_t stream, const char* bytes,
                    size_t length) {
  // A copy's standard error (the runner's lines about its run) is not
  // read.
  if (stream != STANDARD_OUTPUT) return;
  takeBytes(placeOfCopy[copy], bytes, length);
}

// The tail's text, written in pieces as it fills.
struct TailWriter {
  char bytes[4096];
  uint32_t length;
};

// A tail that cannot be written is lost: the runner that started the copy
// reads none.
void flushTail(TailWriter* tail) {
  runner::writeAll(STANDARD_OUTPUT, tail->bytes, tail->length);
  tail->length = 0;
}

void putTail(TailWriter* tail, const char* line, size_t length) {
  // Flushing first keeps a piece whole in the buffer. A piece must be no longer than the buffer,
  // since the copy loop has no bound of its own.
  if (tail->length + length > sizeof tail->bytes) flushTail(tail);
  for (size_t i = 0; i < length; ++i) tail->bytes[tail->length++] = line[i];
}

}  // namespace

void copiesBegin(const RunnerPlatform* runnerPlatform, uint32_t jobs,
                 void (*tailLine)(uint32_t place, const char* line)) {
  platform = runnerPlatform;
  handTailLine = tailLine;
  for (uint32_t i = 0; i < jobs && i < MAX_JOBS; ++i) {
    // A place never started counts as done, so copyFinish returns -1 for it at once instead of
    // waiting.
    places[i].done = true;
    places[i].status = -1;
  }
}

uint32_t copyJobs(const RunnerPlatform* runnerPlatform,
                  const Options& options) {
  if (options.jobs != 0) return options.jobs;
  const uint32_t processors = runnerPlatform->processorCount();
  return processors < MAX_JOBS ? processors : MAX_JOBS;
}

int32_t copyStart(uint32_t place) {
  Place& entry = places[place];
  // The place may still hold an earlier copy's output, so it is reset before the new one can
  // write.
  startOutput(&entry.output);
  entry.done = false;
  entry.status = -1;
  uint32_t copy = 0;
  const int32_t started = platform->startCopy(&copy);
  if (started < 0) {
    // copyFinish does nothing for a place already done, so the facts have to be closed here.
    consoleLinesEnd(&entry.output.facts);
    entry.done = true;
    return started;
  }
  if (started != 0) {
    // Recorded before any awaitCopy, because output and endings arrive under the copy's number
    // alone.
    placeOfCopy[copy] = place;
    return started;
  }
  isCopy = true;
  return 0;
}

int32_t copyFinish(uint32_t place) {
  // awaitCopy may report any running copy, so its result is stored in its own place and the loop
  // goes on. If place 2 ends while place 0 is awaited, a later copyFinish(2) returns its status
  // without waiting.
  while (!places[place].done) {
    uint32_t copy = 0;
    int32_t status = 0;
    const int32_t ended =
        platform->awaitCopy(takeCopyOutput, nullptr, &copy, &status);
    // A failed wait names no copy; the awaited place is then marked done with -1, which also ends
    // the loop.
    const uint32_t whose = ended > 0 ? placeOfCopy[copy] : place;
    Place& entry = places[whose];
    entry.done = true;
    entry.status = ended > 0 ? status : -1;
    // A last line without a newline is still handed on.
    if (entry.output.lineLength != 0) endTailLine(whose);
    consoleLinesEnd(&entry.output.facts);
  }
  return places[place].status;
}

const CopyOutput& copyOutput(uint32_t place) { return places[place].output; }

bool copiesInputsUsable(const Options& options) {
  uint64_t discSize = 0;
  if (options.discPath != nullptr) {
    if (!runner::openDiscImage(options.discPath, &discSize)) return false;
    // Only whether the image opens matters here, so it is closed again and its size dropped.
    runner::closeDiscImage();
  }
  static BadMap badMap;
  return options.badMapPath == nullptr ||
         runner::loadBadMap(options.badMapPath, &badMap);
}

bool inCopy() { return isCopy; }

int copyEnd(const RunRecord&, int status) {
  static TailWriter tail;
  tail.length = 0;
  const FaultState* faults = kernelFaults();
  // Each kind has room for a space and 15 digits; the 4 more are for the leading NUL, the 'c', the
  // newline and one spare byte.
  char line[16 * FAULT_KIND_COUNT + 4];
  Text text = textOver(line, sizeof line);
  textPutChar(&text, '.');  // the NUL goes in below, in its place
  textPutChar(&text, 'c');
  for (uint32_t i = 0; i < FAULT_KIND_COUNT; ++i) {
    textPutChar(&text, ' ');
    textPutDecimal(&text, faults->calls[i]);
  }
  textPutChar(&text, '\n');
  // text.length already counts the placeholder, and putTail goes by length, so the NUL is sent as
  // the tail's first byte, where takeBytes ends the console.
  line[0] = '\0';
  putTail(&tail, line, text.length);
  const FiredLog* log = firedLog();
  for (uint32_t i = 0; i < log->count; ++i) {
    text = textOver(line, sizeof line);
    textPut(&text, "f ");
    textPutDecimal(&text, log->answers[i].fault);
    textPutChar(&text, ' ');
    textPutDecimal(&text, log->answers[i].call);
    textPutChar(&text, '\n');
    putTail(&tail, line, text.length);
  }
  for (uint32_t i = 0; i < MAX_PLAN_FAULTS; ++i) {
    if (!log->lost[i]) continue;
    text = textOver(line, sizeof line);
    textPut(&text, "l ");
    textPutDecimal(&text, i);
    textPutChar(&text, '\n');
    putTail(&tail, line, text.length);
  }
  flushTail(&tail);
  return status;
}

bool readFiredLine(const char* line, FiredAnswer* answer, bool* lost) {
  // An empty line fails on line[0], so line[1] is never read past the NUL.
  if ((line[0] != 'f' && line[0] != 'l') || line[1] != ' ') return false;
  *lost = line[0] == 'l';
  const char* p = line + 2;
  const char* end = p;
  while (*end >= '0' && *end <= '9') ++end;
  uint64_t fault = 0;
  // The upper bound keeps the fault a valid place in a plan.
  if (!readNumber(p, end, NumberForm::Decimal, MAX_PLAN_FAULTS - 1, &fault)) {
    return false;
  }
  answer->fault = static_cast<uint32_t>(fault);
  answer->call = 0;
  if (*lost) return *end == '\0';
  if (*end != ' ') return false;
  p = end + 1;
  end = p;
  while (*end >= '0' && *end <= '9') ++end;
  uint64_t call = 0;
  // "f 2 17" gives fault 2 and call 17, while "f 2 0" is refused, which leaves call 0 to lost
  // faults.
  if (*end != '\0' ||
      !readNumber(p, end, NumberForm::Decimal, 0xFFFFFFFFu, &call) ||
      call == 0) {
    return false;
  }
  answer->call = static_cast<uint32_t>(call);
  return true;
}

}  // namespace standin
