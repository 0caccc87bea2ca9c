// The runner: what dvdtest and dvdtest-emu do before, around and after the
// program. It reads the command line, prints the help or a usage error,
// writes the built-in disc, opens and checks a disc image, starts the kernel
// and serves its platform (the runner's lines, the trace, the console, disc
// reads and heap regions), and says why a run could not start or was
// stopped. Written once, freestanding; each runner supplies a
// RunnerPlatform (standin/core/base/platform.h) and runs the program its own
// way. runner.cpp has the command line and the start, runner_lines.cpp the
// runner's lines, runner_disc.cpp the disc image, runner_write_disc.cpp
// --write-disc and runner_end.cpp the end of the run. These are the run
// session's pieces: the runners follow the session (run_session.h), which
// calls them in its order.
//
// Every line the runner writes starts with "dvdtest: " and is written
// whole, in pieces if it is long, with what the user typed escaped so that
// it stays one line.
#ifndef STANDIN_CORE_SESSION_RUNNER_H
#define STANDIN_CORE_SESSION_RUNNER_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/platform.h"
#include "standin/core/faults/faults.h"
#include "standin/core/kernel/console.h"
#include "standin/core/session/say.h"

namespace standin {

// Follows the command line argv[1] .. argv[argc - 1]. For --help, a usage
// error, --write-disc or a disc image that cannot be used it does all there
// is to do, sets *status to the runner's exit status and returns false.
// Otherwise it has started the kernel for the run and returns true: the
// program runs, and the run ends with runnerFinish or runnerFinishStopped.
bool runnerPrepare(const RunnerPlatform* platform, int argc,
                   const char* const* argv, int* status);

// Starts the kernel for a run on the built-in disc without a command line
// (for tests): faults may be null, expectedMd5 is 32 lower-case hex digits
// or null.
void runnerStart(const RunnerPlatform* platform, const FaultPlan* faults,
                 bool trace, const char* expectedMd5);

// The watchdog's limit for this run (--timeout): how long the program may
// run without a kernel call or console output, in milliseconds; 0: no
// limit. Only time in which the program runs counts (watchdog.h).
uint64_t runnerTimeoutMilliseconds();

// True once writing the console to standard output has failed. The runner
// has said so (unless the reader went away) and writes no more of it; the
// caller stops the program at once and ends the run with runnerFinish.
bool runnerOutputFailed();

// Ends the run: clears the progress line; with --trace, the line of the
// stack the run used; the summary of the reads (for a run from the command
// line); then finishRun's lines and status (console.h) for the way it
// ended, unless standard output failed (6, or 141 when its reader went
// away, with no judgement of a console nobody saw); then the run's output
// files are written and --fail-on-errors applied (run_outputs.h), all
// outranked by a failure of the runner on the way (7). See statusRank in
// protocol.h. The files are written with the exit status, which it returns.
int runnerFinish(RunEnd end, int32_t exitStatus, const char* reason);

// Ends a run that the runner stopped for a reason it has said (a fault of
// the program 4, a store the word-only region does not take 8, a failure
// of its own 7: `status`): as runnerFinish, with the warning of the faults
// that never fired in place of finishRun's lines.
int runnerFinishStopped(int status);

}  // namespace standin

#endif
