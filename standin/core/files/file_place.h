// Where an output file's bytes go, decided before the run from what its
// path names then: a regular file (or nothing yet) is made whole beside its
// final target, the links on its last name followed so that a link stays a
// link and the file it leads to gets the bytes; a block device is written
// in place; anything else that is not a directory (a pipe, a FIFO, a
// terminal, /dev/null) is a stream, written as it comes, as "-" is; and the
// very file standard output or standard error is (/dev/stdout, a link to
// /proc/self/fd/1, the file the shell redirected it to) is written through
// that descriptor. Freestanding; the paths live in the place itself.
#ifndef STANDIN_CORE_FILES_FILE_PLACE_H
#define STANDIN_CORE_FILES_FILE_PLACE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/platform.h"

namespace standin {

// Room for a path, its NUL included; a longer one is refused.
inline constexpr size_t OUTPUT_FILE_PATH_SIZE = 4096;

enum class OutputWay : uint8_t {
  Whole,           // made beside the final target, put in place at the end
  InPlace,         // a block device: written where it is
  Stream,          // not a file: opened before the run, written as it comes
  StandardOutput,  // "-", or the file standard output is
  StandardError,   // the file standard error is
};

struct OutputPlace {
  OutputWay way;
  bool exists;          // the path named something when it was looked at
  FileInfo info;        // what it named, when it exists
  bool directoryKnown;  // Whole: the final target's folder could be looked at
  FileInfo directory;   // Whole: that folder
  size_t nameStart;     // Whole: where the final target's last name starts
  // Whole and InPlace: the final target (for a regular file, the path with
  // the links on its last name followed); else the path as given.
  char target[OUTPUT_FILE_PATH_SIZE];
};

// Looks at `path` and decides its way. false with one reason (no
// "dvdtest: " prefix, no path, no newline) in `error` when it cannot be an
// output: an empty name, a directory, a path that cannot be looked at.
bool placeOutput(const RunnerPlatform* platform, const char* path,
                 OutputPlace* place, char* error, size_t size);

// Whether two places are one file: the same file there now, or the same
// name in the same folder for one not made yet. Streams and standard
// output are never one file with anything (each writes as it comes).
bool samePlace(const OutputPlace& a, const OutputPlace& b);

// The words for an error number: the platform's, or "Unknown error N".
void putErrorText(const RunnerPlatform* platform, char* error, size_t size,
                  const char* before, int32_t number);

}  // namespace standin

#endif
