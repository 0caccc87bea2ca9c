// --check LIST: the drive test on every disc image of a list in the format
// `md5sum -c` reads (check_list.h), each in a copy of the runner's process
// (RunnerPlatform::startCopy) so that the program starts with its static
// data as the process began, up to -j N of them at once. The copy runs the
// image with the rest of the command line (faults, --trace,
// --fail-on-errors; what each option means here is its row's UnderCheck,
// option_table.h), names its image in every line it says on standard
// error, which the checking runner writes in the list's order before the
// image's verdict, and its console goes to the checking runner, which
// judges it and
// prints, in the list's order, as md5sum -c does, "PATH: OK" or
// "PATH: FAILED (why)" on standard output (as --quiet and --status let
// it), and the counts of what failed on standard error.
//
// The list is read a piece at a time through a fixed buffer, from a file,
// a pipe, a FIFO or standard input ("-"), and no more than N of its entries
// are held at once: the window of images running or judged but not yet
// written. At the first verdict that cannot be written the check ends:
// the running copies are stopped and no image more is started.
//
// The files every image would use are checked once, before any image runs:
// a bad map that cannot be read, or a trace file that cannot be written,
// is one line and status 2. The trace file is opened by the checking
// runner and written by every copy in turn (a traced check runs one image
// at a time), each image's trace headed by "# disc image 'PATH'" (the path
// escaped as the usage errors escape it).
#ifndef STANDIN_CORE_SESSION_CHECK_RUN_H
#define STANDIN_CORE_SESSION_CHECK_RUN_H

#include "standin/core/base/platform.h"
#include "standin/core/options/options.h"

namespace standin {

// Checks every image of options->checkPath. In the runner it returns false
// with the exit status (md5sum -c's: 0 when every image matched and the
// list had an entry, else 1; 2 for a bad map or trace file that cannot be
// used; 6, or 141 for a reader gone, when a verdict could not be written). In a
// copy started for one image it returns true with *childArgc and *childArgv the
// command line for that one run, which the caller follows as a run of its own.
bool runCheck(const RunnerPlatform* platform, int argc, const char* const* argv,
              const Options& options, int* status, int* childArgc,
              const char* const** childArgv);

}  // namespace standin

#endif
