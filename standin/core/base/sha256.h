// SHA-256 (FIPS 180-4), freestanding: the disc's identity in the run's
// report, which a replay checks before it runs the disc again.
#ifndef STANDIN_CORE_BASE_SHA256_H
#define STANDIN_CORE_BASE_SHA256_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

struct Sha256 {
  uint32_t state[8];
  uint64_t length;  // bytes taken so far
  uint8_t block[64];
  uint32_t filled;  // bytes of `block` in use
};

void sha256Start(Sha256* sha);
void sha256Feed(Sha256* sha, const void* bytes, size_t length);
// The digest as 64 lower-case hex digits and a NUL.
void sha256End(Sha256* sha, char hex[65]);

}  // namespace standin

#endif
