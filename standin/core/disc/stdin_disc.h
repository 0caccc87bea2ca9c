// A disc image on standard input (--disc -) that cannot be read at an
// offset: a pipe, a FIFO, a character device. The core has no heap, so the
// image is read once, whole, into a static buffer as large as the part of a
// disc the program can reach (up to the end of its read range);
// what comes after that is left unread, and the disc is served from the
// buffer. Standard input that is a regular file or a block device is read
// in place instead, like any --disc FILE, from where it stands (as a
// filter reads it) to its end.
#ifndef STANDIN_CORE_DISC_STDIN_DISC_H
#define STANDIN_CORE_DISC_STDIN_DISC_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/platform.h"
#include "standin/core/base/program_facts.h"

namespace standin {

// The most of a piped image that is kept: every byte the program can ask
// for (its read range ends there).
inline constexpr uint32_t STDIN_DISC_CAPACITY = PROGRAM_DISC_REACH;

// Reads `fd` to its end or until the buffer is full: the bytes kept (0 for
// an empty stream), or a negated error.
int32_t stdinDiscLoad(const RunnerPlatform* platform, int32_t fd);

// Copies [offset, offset + length) of the loaded image; false, copying
// nothing, when that reaches past what was loaded.
bool stdinDiscRead(uint64_t offset, uint8_t* dst, uint32_t length);

}  // namespace standin

#endif
