// The runner's disc: the image given with --disc, opened and checked
// before the run and read for the kernel's model drive as the run goes
// (through the drive's read-ahead cache, or from memory for an image on
// standard input), and the bad areas given with --bad-map.
#ifndef STANDIN_CORE_FILES_RUNNER_DISC_H
#define STANDIN_CORE_FILES_RUNNER_DISC_H

#include <stdint.h>

#include "standin/core/record/mapfile.h"

namespace standin::runner {

// Opens and checks the disc image: it must exist, be readable, be a
// regular file or a block device (a FIFO is refused, not waited on) and
// hold at least one byte; "-" is standard input, read whole when it is a
// pipe, and from where it stands when it is a file. On failure says why
// and returns false.
bool openDiscImage(const char* path, uint64_t* size);

// The warning for an image of `size` bytes shorter than what the program
// reads (its identity, its range): one line, the run goes on.
void warnShortDisc(const char* path, uint64_t size);

// Closes the image opened by openDiscImage, if there is one.
void closeDiscImage();

// No image from standard input is held for the next run.
void forgetStandardInputDisc();

// The kernel's readDisc for an image: `length` bytes at `offset` into
// dst, or false (dst untouched) after saying what went wrong.
bool readDiscImage(uint64_t offset, uint8_t* dst, uint32_t length);

// The SHA-256 of the whole disc of `size` bytes, as 64 lower-case hex
// digits: the built-in disc (its known digest, BUILTIN_DISC_SHA256), or the
// image opened by openDiscImage, read whole. Quietly
// false when the image cannot be read whole (the run then says what fails when
// the program reads it).
bool discSha256(bool builtIn, uint64_t size, char hex[65]);

// Reads --bad-map FILE; false after a usage error line.
bool loadBadMap(const char* path, BadMap* map);

// Reads --expect-map FILE; false after a usage error line.
bool loadExpectedMap(const char* path, ExpectedMap* map);

// Reads a whole regular file of at most `size` bytes into `text`; false
// after a usage error line ("cannot open <what> 'PATH': ...", "cannot use
// <what> 'PATH': it is larger than N bytes").
bool readWholeFile(const char* path, const char* what, char* text,
                   uint32_t size, uint32_t* length);

}  // namespace standin::runner

#endif
