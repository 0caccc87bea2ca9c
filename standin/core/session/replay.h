// --replay REPORT: the run a report records, run again and compared with
// it. The report's capsule (run_record.h) gives the command line, the seed,
// the plan and the disc; the replay runs that command line, with the seed
// and the plan from the capsule (--fault and --seed given as they are
// recorded there) on the report's disc, or the one --disc names. Its own
// outputs (--map, --report, --picture, --trace, --trace-file, --stack-fill)
// are the replay's command line's, not the report's.
//
// Before the run the disc's SHA-256 must be the report's (else a usage
// error, status 2). At the end the outcome is compared with the report's,
// in the order the run makes it: every read command's answer (its offset,
// result word, origin and corruption, not the drive's time), which faults
// fired, the digest and the status. The first difference is said in one
// line and the run ends with STATUS_REPLAY_DIFFERS; a replay that agrees
// ends with the status it got, the report's.
#ifndef STANDIN_CORE_SESSION_REPLAY_H
#define STANDIN_CORE_SESSION_REPLAY_H

#include <stdint.h>

#include "standin/core/base/platform.h"
#include "standin/core/record/run_record.h"

namespace standin {

// Reads the report `path` and makes the command line to run from it and
// the given one (argv[1] .. argv[argc - 1], which holds --replay): false,
// after one line, when the report cannot be read or used (status 2).
bool replayPrepare(const RunnerPlatform* platform, const char* path, int argc,
                   const char* const* argv, int* replayArgc,
                   const char* const** replayArgv);

// Whether a replay is under way (from replayPrepare on).
bool replaying();

// The disc's SHA-256 (or null when it could not be read whole) against the
// report's: false, after one line, when they differ.
bool replayDiscAgrees(const char* discPath, const char* sha256);

// The run has ended with `status`: compares it with the report, says the
// first difference and returns STATUS_REPLAY_DIFFERS, or `status`.
int replayJudge(const RunRecord& run, int status);

}  // namespace standin

#endif
