// What the runner's own files share about the run under way: the platform
// it runs on, the command line as parsed, what the run adds to the drive
// and how the run has gone for the runner itself. Only the runner's files
// include it; runner.cpp holds the one instance.
#ifndef STANDIN_CORE_SESSION_RUNNER_STATE_H
#define STANDIN_CORE_SESSION_RUNNER_STATE_H

#include <stdint.h>

#include "standin/core/base/platform.h"
#include "standin/core/faults/disc_faults.h"
#include "standin/core/options/options.h"
#include "standin/core/record/mapfile.h"

namespace standin::runner {

// What a run from the command line adds to the drive: its faults by disc
// position, the bad map, the seed, the progress line and the summary.
struct RunExtras {
  const FaultPlan* discFaults;  // the plan: the drive takes its own
  const BadMap* badMap;
  uint64_t seed;
  bool progress;        // stderr is a terminal
  bool stdoutTerminal;  // and so is stdout: its writes clear the line too
  bool summary;         // the summary line at the end
};

struct State {
  const RunnerPlatform* platform;
  Options options;
  RunExtras extras;
  // How the run went for the runner itself: the first error writing the
  // console to standard output (the run stops at it), and whether the
  // runner failed to do its part (a heap region it could not map).
  int32_t outputError;
  bool runnerFailure;
  bool measuringStack;  // a run from the command line
};

extern State state;

}  // namespace standin::runner

#endif
