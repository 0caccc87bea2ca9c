// The watchdog's one rule, for every runner: a program that runs for the
// limit without a kernel call or a console request is stuck. Only time in
// which the program itself runs counts: never time the runner spends inside
// one of its calls (writing the console, reading the disc), nor time in
// which the process is stopped or waits for the processor. Each runner
// measures that time its own way (the host the program thread's processor
// time outside the runner's calls, the emulator ticks of the process's
// processor time) and hands it here.
#ifndef STANDIN_CORE_SESSION_WATCHDOG_H
#define STANDIN_CORE_SESSION_WATCHDOG_H

#include <stdint.h>

namespace standin {

// The limit when the command line names none: 10 seconds.
inline constexpr uint32_t DEFAULT_TIMEOUT_SECONDS = 10;

struct Watchdog {
  uint64_t limitMicros;   // 0: the watchdog is off
  uint64_t idleMicros;    // program time since its last call
  uint64_t progressSeen;  // the progress count at the last look
};

// A fresh watchdog with this limit; 0 turns it off.
void watchdogStart(Watchdog* watchdog, uint64_t limitMicros);

// One look at the program. `progress` is any count that changes with each
// kernel call and console request (and while the runner is inside one);
// `ranMicros` is how long the program ran since the last look. A changed
// count starts the idle time afresh, whatever ran, since the time may lie
// before the call. True when the program has now run the limit without
// progress.
bool watchdogLook(Watchdog* watchdog, uint64_t progress, uint64_t ranMicros);

}  // namespace standin

#endif
