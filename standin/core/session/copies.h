// A window of copies of the runner, for the modes that run the program
// many times over (--sweep, --shrink): up to --jobs copies at once, each
// started with RunnerPlatform::startCopy (as fork does) in a place of the
// window and collected with awaitCopy, whatever order they end in, so that
// their results can be taken oldest first.
//
// A copy runs the program with a command line of its own and ends as
// copyEnd says: after its console (standard output), past a NUL byte
// (which no console holds), it writes its tail for the runner that started
// it, lines of text:
//
//   c N N ...       the calls of each kind it counted, in the fault
//                   grammar's order of kinds
//   f FAULT CALL    fault FAULT (its place in the plan, from 0) answered
//                   call CALL of its kind: one line per answer, in order
//   l FAULT         fault FAULT answered more calls than the log holds
//
// The runner reads each copy's console into a digest and its facts
// (console_lines.h), keeps the "c" line and hands every other line to the
// mode that started the window. A copy's standard error is not read.
#ifndef STANDIN_CORE_SESSION_COPIES_H
#define STANDIN_CORE_SESSION_COPIES_H

#include "standin/core/base/platform.h"
#include "standin/core/base/sha256.h"
#include "standin/core/faults/faults.h"
#include "standin/core/options/options.h"
#include "standin/core/record/console_lines.h"
#include "standin/core/record/run_record.h"

namespace standin {

// What one copy gave back.
struct CopyOutput {
  Sha256 console;
  uint64_t consoleBytes;
  ConsoleFacts facts;
  bool pastConsole;  // the NUL that ends the console came
  char counts[256];  // the tail's "c" line, or ""
  char line[256];    // the tail's line being read
  uint32_t lineLength;
};

// Makes the window ready for `jobs` copies at once (1 to MAX_JOBS);
// `tailLine` (or null) is given every line of a copy's tail but its "c"
// line, with the place of the copy in the window, without its newline.
void copiesBegin(const RunnerPlatform* platform, uint32_t jobs,
                 void (*tailLine)(uint32_t place, const char* line));

// The copies at once that --jobs asks for: its N, or the processors'
// count (at most MAX_JOBS).
uint32_t copyJobs(const RunnerPlatform* platform, const Options& options);

// Starts a copy in the window's place `place` (below the jobs). 1 in the
// runner; 0 in the copy, which goes on to run the program; a negated
// error when no copy could start (the place is then done, status -1).
int32_t copyStart(uint32_t place);

// Hands the running copies' output on until the copy in place `place` has
// ended: its exit status, -1 when it could not start or be waited for.
int32_t copyFinish(uint32_t place);

// What the copy in place `place` gave back (complete once copyFinish
// returned for it).
const CopyOutput& copyOutput(uint32_t place);

// Whether the disc image and the bad map the options name can be used,
// looked at once before any copy starts (every copy would refuse them
// alike): false after the line that says why.
bool copiesInputsUsable(const Options& options);

// Whether this process is a copy started by copyStart.
bool inCopy();

// A copy's end (a judge for runOutputsJudge): writes its tail after the
// console, and returns `status`.
int copyEnd(const RunRecord& run, int status);

// Reads an "f FAULT CALL" or "l FAULT" line of a tail: true with the
// answer (*lost false) or the lost fault (*lost true, answer->call 0).
bool readFiredLine(const char* line, FiredAnswer* answer, bool* lost);

}  // namespace standin

#endif
