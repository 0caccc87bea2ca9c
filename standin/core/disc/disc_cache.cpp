#include "standin/core/disc/disc_cache.h"

namespace standin {
namespace {

// Eight words, copied as one: the compiler moves it with load and store
// multiple on the target and with vector moves on the host.
struct __attribute__((may_alias)) Run {
  uint32_t words[8];
};

alignas(32) uint8_t window[DISC_CACHE_WINDOW];

const RunnerPlatform* source = nullptr;
int32_t sourceFd = -1;
uint64_t imageSize = 0;

// The window holds the image's bytes [windowStart, windowStart + held).
uint64_t windowStart = 0;
uint32_t held = 0;

bool windowHolds(uint64_t offset, uint32_t length) {
  if (offset < windowStart) return false;
  const uint64_t within = offset - windowStart;
  return within <= held && length <= held - within;
}

// Reads a new window from `offset` on, as far as the image went when it
// was opened. It is kept when it reaches at least `needed` bytes, even if
// a read after them failed: the block that failed is read again when it is
// asked for.
bool fillWindow(uint64_t offset, uint32_t needed) {
  held = 0;
  windowStart = offset;
  if (offset >= imageSize) return false;
  const uint64_t left = imageSize - offset;
  const uint32_t want = left < DISC_CACHE_WINDOW ? static_cast<uint32_t>(left)
                                                 : DISC_CACHE_WINDOW;
  uint32_t got = 0;
  while (got < want) {
    const int32_t n =
        source->readAt(sourceFd, offset + got, window + got, want - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (got < needed) return false;
  held = got;
  return true;
}

}  // namespace

void discCacheStart(const RunnerPlatform* platform, int32_t fd, uint64_t size) {
  source = platform;
  sourceFd = fd;
  imageSize = size;
  windowStart = 0;
  held = 0;
}

bool discCacheRead(uint64_t offset, uint8_t* dst, uint32_t length) {
  if (source == nullptr || length > DISC_CACHE_WINDOW) return false;
  if (!windowHolds(offset, length) && !fillWindow(offset, length)) {
    return false;
  }
  discCopy(dst, window + (offset - windowStart), length);
  return true;
}

void discCopy(uint8_t* dst, const uint8_t* src, uint32_t length) {
  const uintptr_t addresses =
      reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src);
  if (addresses % alignof(Run) == 0) {
    Run* to = reinterpret_cast<Run*>(dst);
    const Run* from = reinterpret_cast<const Run*>(src);
    for (uint32_t n = length / sizeof(Run); n > 0; --n) *to++ = *from++;
    dst = reinterpret_cast<uint8_t*>(to);
    src = reinterpret_cast<const uint8_t*>(from);
    length %= sizeof(Run);
  }
  for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
}

}  // namespace standin
