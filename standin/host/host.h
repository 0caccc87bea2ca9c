// The host layer of the stand-in: the runner core's platform on Linux, and
// the program run on the program's own thread and stack, its kernel calls
// and console requests served through the shared core, the run ended as
// the system would.
#ifndef STANDIN_HOST_HOST_H
#define STANDIN_HOST_HOST_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "standin/core/faults/faults.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/base/platform.h"

namespace standin::host {

// Files, standard output and error, error words and heap regions through
// the C library.
extern const RunnerPlatform LINUX_PLATFORM;

// Opens /dev/null on whichever of descriptors 0 to 2 the process was
// started without, so that no file of the runner's takes their numbers.
// A standard output that was closed stays closed for LINUX_PLATFORM:
// writing to it fails with EBADF, as it would have.
void claimStandardStreams();

// How long a program may run without a kernel call or console output before
// it is taken to be stuck (its thread's processor time outside the
// runner's calls; see standin/core/session/watchdog.h): the runner says so and ends
// the process with status 4, since a stuck thread cannot be stopped from
// outside. --timeout sets it for dvdtest; 0 turns it off.
inline constexpr std::chrono::milliseconds WATCHDOG{10000};

struct RunResult {
  RunEnd end;
  int32_t exitStatus;  // the status passed to exit, when it stopped there
  int status;          // the runner's exit status for this run
};

// Runs the program from its entry point _start under the kernel that
// runnerPrepare started, and ends the run.
RunResult runProgram();

using LineSink = std::function<void(std::string_view)>;

// A run of program code for the tests, on the built-in disc.
struct RunConfig {
  FaultPlan faults{};
  bool trace = false;
  const char* expectedMd5 = nullptr;  // 32 lower-case hex digits, or null
  // Where the program's console bytes go; empty: nowhere.
  LineSink console;
  // The runner's own lines, without "dvdtest: " and newline; empty:
  // nowhere.
  LineSink diagnostic;
  // Trace lines, without newline; empty: nowhere.
  LineSink traceLine;
  std::chrono::milliseconds watchdog = WATCHDOG;
};

// Runs entry(argument) on the program's thread, whose stack is _initStack,
// under a fresh stand-in kernel. Returns when the thread has ended:
// through KRN_DestroyThread, by returning from entry (counted as ended),
// by entering exit's endless loop (which is ended there), or by waiting
// for a message that can never come.
RunResult runOnProgramThread(const RunConfig& config, void (*entry)(void*),
                             void* argument);

}  // namespace standin::host

#endif
