// --check LIST: the drive test on every disc image of a list in the format
// `md5sum -c` reads (check_list.h), one image at a time, each in a copy of
// the runner's process (RunnerPlatform::runCopy) so that the program starts
// with its static data as the process began. The copy runs the image with
// the rest of the command line (faults, --trace, --fail-on-errors; what
// each option means here is its row's UnderCheck, option_table.h) and its
// console goes to the checking runner, which judges it and prints, as
// md5sum -c does, "PATH: OK" or "PATH: FAILED (why)" on standard output,
// and the counts of what failed on standard error.
//
// The files every image would use are checked once, before any image runs:
// a bad map that cannot be read, or a trace file that cannot be written,
// is one line and status 2. The trace file is opened by the checking
// runner and written by every copy in turn, each image's trace headed by
// "# disc image 'PATH'" (the path escaped as the usage errors escape it).
#ifndef STANDIN_CORE_SESSION_CHECK_RUN_H
#define STANDIN_CORE_SESSION_CHECK_RUN_H

#include "standin/core/options/options.h"
#include "standin/core/base/platform.h"

namespace standin {

// Checks every image of options->checkPath. In the runner it returns false
// with the exit status (md5sum -c's: 0 when every image matched and the
// list had an entry, else 1; 2 for a bad map or trace file that cannot be
// used). In a copy started for one image it returns
// true with *childArgc and *childArgv the command line for that one run,
// which the caller follows as a run of its own.
bool runCheck(const RunnerPlatform* platform, int argc, const char* const* argv,
              const Options& options, int* status, int* childArgc,
              const char* const** childArgv);

}  // namespace standin

#endif
