// An output file written whole: the bytes go to a temporary file beside the
// target, which is flushed to the disk and renamed over the target only
// when everything was written, so that a failed write (a full file system,
// a file-size limit) or a kill never leaves a partial file where the old
// one was. Freestanding, no heap: the temporary file's path lives in the
// OutputFile itself.
//
// The target may also be "-", standard output, written as it comes, or a
// block device, written in place (there is nothing to rename over it) with
// its write errors reported. A FIFO, a socket, a character device or a
// directory is refused at once, never waited on.
#ifndef STANDIN_CORE_FILES_OUTPUT_FILE_H
#define STANDIN_CORE_FILES_OUTPUT_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/platform.h"

namespace standin {

// Room for the temporary file's path, its NUL included; a longer target
// path is refused.
inline constexpr size_t OUTPUT_FILE_PATH_SIZE = 4096;

enum class OutputTarget : uint8_t {
  Closed,          // not open, or already committed or aborted
  Temporary,       // a temporary file that becomes the target on commit
  InPlace,         // a block device, written where it is
  StandardOutput,  // "-"
};

struct OutputFile {
  const RunnerPlatform* platform;
  const char* path;  // the target as given
  OutputTarget target;
  int32_t fd;
  int32_t error;  // the first write's error number, 0 while all went well
  // Whether commit flushes the file to the disk before the rename (the
  // default). Without it the rename still shows the whole file or the old
  // one to every reader, but a crash of the system may lose the new one.
  bool durable;
  char temporaryPath[OUTPUT_FILE_PATH_SIZE];
};

// Checks, before the program runs, that `path` can be written, and opens a
// temporary file beside it ("<dir>/.<name>.<n>.tmp", created exclusively).
// "-" is standard output; a block device is written in place; a FIFO or a
// socket is refused. false with one reason line (no "dvdtest: " prefix, no
// path, no newline) in `error`.
bool outputFileOpen(OutputFile* file, const RunnerPlatform* platform,
                    const char* path, char* error, size_t size);

// Writes all of the bytes. false once a write failed: the error is kept in
// the file and reported by outputFileCommit; later writes do nothing.
bool outputFileWrite(OutputFile* file, const void* bytes, uint32_t length);

// Flushes the file to the disk (when durable) and renames it over the target (a
// block device and standard output are only flushed). false with one reason
// line in `error` when a write, the flush or the rename failed; the temporary
// file is then removed and the target is as it was.
bool outputFileCommit(OutputFile* file, char* error, size_t size);

// Gives up: closes and removes the temporary file; the target stays as it
// was. Does nothing to a file that is not open.
void outputFileAbort(OutputFile* file);

// Removes every temporary file still open, using only close/unlink; safe
// from a signal handler. The targets stay as they were; the process is
// about to end (a run interrupted by a signal).
void outputFileAbandonAll();

}  // namespace standin

#endif
