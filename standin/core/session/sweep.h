// --sweep KINDS: every single-fault point of a run, each in a copy of the
// runner. One clean run (a copy too) counts the calls of each kind; then
// every point, for each kind asked for, each call K from 1 to its count
// (a kind placed by call number) or every call (one that is not), and each
// answer the kind can take (timeout, error and the unknown result 3 for a
// drive command; fail, refuse, return or -1 for a kernel call), runs as
// `--fault KIND@K=ANSWER` with the rest of the command line, up to --jobs
// copies at once. Each point's verdict comes from how its copy ended and
// its console against the clean run's:
//
//   reported       the program ended by itself (its thread ended, or it
//                  stopped in exit) and its console differs
//   silent         it ended by itself with a console byte for byte the
//                  clean run's: the fault left no word
//   hung           the runner stopped it as hung (status 4)
//   faulted        it faulted or made a store the runner stops (9, 8)
//   runner-failed  any other ending: the runner's failure, a usage error,
//                  a signal, a copy that could not start
//
// The points come in a fixed order whatever --jobs is: the kinds in the
// fault grammar's order, K rising, the answers in the order above.
// --points FILE gets one line per point, "FAULT\tSTATUS\tVERDICT\tDIGEST"
// (the digest, or -), --report FILE the whole sweep as JSON and --junit
// FILE a case per point (sweep_outputs.h, through the hooks below); a table
// of kinds by verdicts ends on standard error.
// The sweep ends 0, or STATUS_SWEEP_FOUND when a point hung, faulted or
// failed the runner.
#ifndef STANDIN_CORE_SESSION_SWEEP_H
#define STANDIN_CORE_SESSION_SWEEP_H

#include "standin/core/base/platform.h"
#include "standin/core/options/options.h"
#include "standin/core/record/run_record.h"

namespace standin {

// Runs the sweep the options ask for. False in the runner that sweeps,
// with *status its exit status. True in a copy, which goes on to run the
// program with the command line *copyArgc, *copyArgv.
bool runSweep(const RunnerPlatform* platform, int argc, const char* const* argv,
              const Options& options, int* status, int* copyArgc,
              const char* const** copyArgv);

// Where the sweep's files (sweep_outputs.h) take its points: called once
// per point, in order, when set (null: none).
struct SweepPoint {
  const char* fault;    // "read@7=error"
  int status;           // the copy's exit status
  const char* verdict;  // "reported", "silent", ...
  const char* digest;   // the digest its console printed, or null
};
extern void (*sweepPointHook)(const SweepPoint& point);

// Where the files that record the sweep take its end: called once, after
// the last point, or after a clean run that failed (then with no point
// before it and no calls), when set (null: none).
struct SweepEnd {
  int32_t cleanStatus;      // the clean run's exit status, -1: no status
  const char* cleanDigest;  // the digest its console printed, or null
  const uint32_t* calls;    // its calls of each kind (FAULT_KINDS), or null
  const bool* swept;        // whether each kind was swept
  const uint32_t* tally;    // points by kind and verdict: [kind * verdicts + v]
  const char* const* verdictNames;  // "reported", "silent", ...
  uint32_t verdicts;
  int status;  // the sweep's exit status
};
extern void (*sweepEndHook)(const SweepEnd& end);

}  // namespace standin

#endif
