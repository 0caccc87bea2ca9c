// The drive's read-ahead cache over a disc image file: as a real drive
// fills its cache from the disc in long runs, a read of a block the cache
// does not hold reads a whole window of the image from that block on, and
// the blocks after it are then copied from memory without a system call.
//
// A window is only as long as the file was when it was opened. When a
// window cannot be read as far as the asked block's end (the file shrank,
// or a read error), nothing is kept and the read fails with dst untouched,
// so that the caller reads that block alone and reports what went wrong at
// the block it belongs to. Bytes already in the window are served as they
// were read, as a drive serves its cache.
#ifndef STANDIN_CORE_DISC_DISC_CACHE_H
#define STANDIN_CORE_DISC_DISC_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/platform.h"

namespace standin {

// The window: 64 blocks of 1 KiB, a static buffer of the core.
inline constexpr uint32_t DISC_CACHE_WINDOW = 64 * 1024;

// Starts over on the image open as `fd` through `platform`, of `size`
// bytes: the cache forgets what it held.
void discCacheStart(const RunnerPlatform* platform, int32_t fd, uint64_t size);

// Copies the image's bytes [offset, offset + length) into dst, from the
// window or from a window read from `offset` on: true. False, dst
// untouched, when the window cannot be read as far as offset + length or
// no image is started.
bool discCacheRead(uint64_t offset, uint8_t* dst, uint32_t length);

// Copies length bytes from src to dst (which do not overlap): by 32-byte
// runs of words when both are word-aligned, else byte by byte.
void discCopy(uint8_t* dst, const uint8_t* src, uint32_t length);

}  // namespace standin

#endif
