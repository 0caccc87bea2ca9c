/*
 * A loop of short reads appends to one static buffer, and `loaded` bounds every later copy out of
 * it, so loading comes first.
 */
#include "standin/core/disc/stdin_disc.h"

namespace standin {
namespace {

uint8_t image[STDIN_DISC_CAPACITY];
uint32_t loaded = 0;

}  // namespace

int32_t stdinDiscLoad(const RunnerPlatform* platform, int32_t fd) {
  loaded = 0;
  while (loaded < STDIN_DISC_CAPACITY) {
    const uint32_t room = STDIN_DISC_CAPACITY - loaded;
    const int32_t n =
        platform->read(fd, image + loaded, room < 0x10000 ? room : 0x10000);
    if (n < 0) {
      loaded = 0;
      return n;
    }
    if (n == 0) break;
    loaded += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(loaded);
}

bool stdinDiscRead(uint64_t offset, uint8_t* dst, uint32_t length) {
  // Subtracting after the offset check avoids the wraparound that offset + length could have.
  if (offset > loaded || length > loaded - offset) return false;
  for (uint32_t i = 0; i < length; ++i) dst[i] = image[offset + i];
  return true;
}

}  // namespace standin
