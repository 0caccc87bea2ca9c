// The files a sweep writes: --points FILE (a line per point), --report
// FILE (the whole sweep as one JSON document) and --junit FILE (a case per
// point), by sweep_report.h's writers. Opened before the sweep where the
// run's plan of files puts them (run_files.h: none is an input or another
// of them), written as the points come, and made whole only at the end
// (output_file.h): a sweep that is stopped, or fails before its end,
// leaves none behind. At most one of them may be standard output, which
// the sweep otherwise leaves alone.
#ifndef STANDIN_CORE_FILES_SWEEP_OUTPUTS_H
#define STANDIN_CORE_FILES_SWEEP_OUTPUTS_H

#include "standin/core/base/platform.h"
#include "standin/core/files/run_files.h"
#include "standin/core/options/options.h"

namespace standin {

// Opens the sweep's files and begins them (the disc is read whole for its
// SHA-256 when a report is asked for). false after one line on standard
// error: the caller ends with status 2, having written nothing.
bool sweepOutputsPrepare(const RunnerPlatform* platform, const Options& options,
                         const RunFiles& plan, int argc,
                         const char* const* argv);

// In a copy the sweep started: lets go of the files, removing nothing.
void sweepOutputsInCopy();

// The sweep has ended with `status`: ends and commits the files, or, when
// it did not come to its end, gives them up. Returns the exit status, a
// failure to write one counted in (said in one line).
int sweepOutputsFinish(int status);

}  // namespace standin

#endif
