// The host layer of the stand-in: the runner core's platform on Linux, and
// the run session's mechanics there: the program on its own thread and
// stack, its kernel calls and console requests served through the session
// (standin/core/session/run_session.h), the run ended as the system would.
#ifndef STANDIN_HOST_HOST_H
#define STANDIN_HOST_HOST_H

#include <cstdint>

#include "standin/core/base/platform.h"
#include "standin/core/session/run_session.h"

namespace standin::host {

// Files, standard output and error, error words and heap regions through
// the C library.
extern const RunnerPlatform LINUX_PLATFORM;

// Opens /dev/null on whichever of descriptors 0 to 2 the process was
// started without, so that no file of the runner's takes their numbers.
// A standard output that was closed stays closed for LINUX_PLATFORM:
// writing to it fails with EBADF, as it would have.
void claimStandardStreams();

// dvdtest on `platform` (LINUX_PLATFORM, or a test's): SIGINT, SIGTERM
// and SIGHUP end the run from the start (status 128 + the signal, no
// temporary file left), the command line is followed, and the program runs
// from _start. The exit status.
int runCommandLine(const RunnerPlatform* platform, int argc,
                   const char* const* argv);

struct RunResult {
  SessionEnd end;
  int32_t exitStatus;  // the status passed to exit, when it stopped there
  int status;          // the runner's exit status for this run
};

// The tests' seam: runs entry(argument) on the program's thread, whose
// stack is _initStack, as a run of the built-in disc on `platform`, and
// ends the run. Returns when the thread has ended: through
// KRN_DestroyThread, by returning from entry (counted as ended), by
// entering exit's endless loop (which is ended there), or by waiting for a
// message that can never come. A watchdog that expires ends the process
// with status 4, since a stuck thread cannot be stopped from outside.
RunResult runOnProgramThread(const RunnerPlatform* platform,
                             const BuiltInRun& run, void (*entry)(void*),
                             void* argument);

}  // namespace standin::host

#endif
