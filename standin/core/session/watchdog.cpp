/*
 * Adds up the program's running time between looks and reports when it reaches the limit with the
 * progress count unchanged.
 */
#include "standin/core/session/watchdog.h"

namespace standin {

void watchdogStart(Watchdog* watchdog, uint64_t limitMicros) {
  watchdog->limitMicros = limitMicros;
  watchdog->idleMicros = 0;
  watchdog->progressSeen = 0;
}

bool watchdogLook(Watchdog* watchdog, uint64_t progress, uint64_t ranMicros) {
  if (progress != watchdog->progressSeen) {
    watchdog->progressSeen = progress;
    watchdog->idleMicros = 0;
    return false;
  }
  if (watchdog->limitMicros == 0) return false;
  // Idle time stops at the limit, so neither this subtraction nor the sum can wrap: limit 10, idle
  // 7, ran 5 gives 10.
  const uint64_t left = watchdog->limitMicros - watchdog->idleMicros;
  watchdog->idleMicros = ranMicros >= left ? watchdog->limitMicros
                                           : watchdog->idleMicros + ranMicros;
  return watchdog->idleMicros >= watchdog->limitMicros;
}

}  // namespace standin
