// splitmix64's step: a well-mixed 64-bit value from any input, the same on
// every host and on the target. The built-in disc draws its bytes from it,
// the disc faults their chances and bits, the soak its fault plans.
#ifndef STANDIN_CORE_BASE_SPLITMIX_H
#define STANDIN_CORE_BASE_SPLITMIX_H

#include <stdint.h>

namespace standin {

// The golden-ratio increment splitmix64 adds at each step.
inline constexpr uint64_t SPLITMIX_STEP = 0x9E3779B97F4A7C15ull;

// The value of step x + 1: x advanced by SPLITMIX_STEP, then mixed.
constexpr uint64_t splitMix64(uint64_t x) {
  x += SPLITMIX_STEP;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace standin

#endif
