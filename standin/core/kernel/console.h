// The program's debug console and the run's end: the semihosting requests,
// the watch on the console for the program's "MD5 Sum: " line, and the
// rules that turn the way a run ended into the runner's exit status.
#ifndef STANDIN_CORE_KERNEL_CONSOLE_H
#define STANDIN_CORE_KERNEL_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/text.h"
#include "standin/core/faults/faults.h"
#include "standin/core/kernel/kernel_platform.h"

namespace standin {

// Starts a fresh console: nothing seen, no hang reason. `expectedMd5` is
// 32 lower-case hex digits, or null; it is copied. `faults` is the plan in
// use (or null), whose unfired faults finishRun names.
void consoleStart(const Platform* platform, const char* expectedMd5,
                  const FaultState* faults);

// An empty text for the reason why the program can make no progress, which
// finishRun gives when the runner names none; it replaces any earlier one.
Text hangReason();

// A semihosting request: SYS_WRITE0 goes to the console (and the trace and
// the watch for the digest line); every other request answers -1.
uintptr_t semihostingCall(uint32_t operation, uintptr_t word);

// The program has entered exit's endless loop with `status`.
void programExited(int32_t status);

enum class RunEnd : uint32_t {
  ThreadEnded,    // KRN_DestroyThread ended the program's thread
  StoppedInExit,  // the program spun in exit(status) and was stopped
  Hung,           // the program could make no progress and was stopped
};

// The runner's exit status for a run that ended so, with its diagnostic
// line when there is one to say: a stop in exit is 3, a hang 4 (with
// `reason`, or when null the one given to hangReason), a thread that ended
// 0 unless the expected digest line is missing or differs (1). However the
// run ended, the faults of the plan that never fired are named last, in one
// warning line; they leave the status as it is.
int finishRun(RunEnd end, int32_t exitStatus, const char* reason);

// The warning line that finishRun ends with, for a run that the runner
// stopped for a reason of its own and said so: the faults of the plan (and
// the drive's, consoleAlsoUnfired) that never fired, if any, in one line.
void warnUnfiredFaults();

// Faults of the run besides the kernel's plan (the drive's own) whose
// unfired ones finishRun names too: `list` writes up to `max` fault texts
// into `out` and returns how many there are. Null: none. consoleStart
// forgets it.
void consoleAlsoUnfired(uint32_t (*list)(const char** out, uint32_t max));

}  // namespace standin

#endif
