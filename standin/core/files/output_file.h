// An output file written whole: the bytes go to a file without a name in
// the target's folder (O_TMPFILE), which is flushed to the disk and given
// the target's name only when everything was written (linked in where
// nothing was, else linked to a temporary name and renamed over the
// target), so that a failed write (a full file system, a file-size limit)
// or a kill never leaves a partial file where the old one was, nor any
// file beside it. Where the system or the file system has no files without
// names, the bytes go to a named temporary file beside the target
// ("<dir>/.<name>.<n>.tmp", created exclusively), which
// outputFileAbandonAll removes when a signal ends the run. Freestanding,
// no heap: the paths live in the OutputFile itself.
//
// Where the bytes go is decided by what the path names (file_place.h): a
// link stays a link and the file it leads to gets the bytes; "-" and the
// file standard output is are standard output, written as it comes; a
// block device is written in place (there is nothing to rename over it);
// a pipe, a FIFO with a reader, a terminal or another character device is
// a stream, written as it comes. A directory, a FIFO that no one reads
// and a socket are refused at once, never waited on.
#ifndef STANDIN_CORE_FILES_OUTPUT_FILE_H
#define STANDIN_CORE_FILES_OUTPUT_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/platform.h"
#include "standin/core/files/file_place.h"

namespace standin {

enum class OutputTarget : uint8_t {
  Closed,          // not open, or already committed or aborted
  Unnamed,         // a file without a name that becomes the target
  Temporary,       // a named temporary file that becomes the target
  InPlace,         // a block device, written where it is
  Stream,          // a pipe, a terminal, a device: opened for this output
  StandardOutput,  // "-", or standard error: the runner's own descriptor
};

struct OutputFile {
  const RunnerPlatform* platform;
  const char* path;  // the target as given
  OutputTarget target;
  int32_t fd;
  int32_t error;  // the first write's error number, 0 while all went well
  // Whether commit flushes the file to the disk before it takes the
  // target's name (the default). Without it the rename still shows the
  // whole file or the old one to every reader, but a crash of the system
  // may lose the new one.
  bool durable;
  // Whether temporaryPath names a file of this output's now, to be removed
  // when the run is given up.
  volatile bool named;
  char targetPath[OUTPUT_FILE_PATH_SIZE];     // where the bytes end up
  char temporaryPath[OUTPUT_FILE_PATH_SIZE];  // a named temporary's path
};

// Checks, before the program runs, that `path` can be written, and opens
// what its bytes go to (see above). false with one reason line (no
// "dvdtest: " prefix, no path, no newline) in `error`.
bool outputFileOpen(OutputFile* file, const RunnerPlatform* platform,
                    const char* path, char* error, size_t size);

// The same for a path already looked at (placeOutput).
bool outputFileOpenPlace(OutputFile* file, const RunnerPlatform* platform,
                         const char* path, const OutputPlace& place,
                         char* error, size_t size);

// Writes all of the bytes. false once a write failed: the error is kept in
// the file and reported by outputFileCommit; later writes do nothing.
bool outputFileWrite(OutputFile* file, const void* bytes, uint32_t length);

// Whether the file is written as it comes (standard output, a pipe, a
// device), not made whole.
bool outputFileIsStream(const OutputFile* file);

// Whether a write failed because the stream's reader went away (EPIPE):
// the run ends quietly, as it does when standard output's reader goes.
bool outputFileReaderGone(const OutputFile* file);

// Flushes the file to the disk (when durable) and gives it the target's
// name (a block device is only flushed, a stream only closed). false with
// one reason line in `error` when a write, the flush or the naming failed;
// the file is then given up and the target is as it was.
bool outputFileCommit(OutputFile* file, char* error, size_t size);

// Gives up: closes and removes the temporary file; the target stays as it
// was. Does nothing to a file that is not open.
void outputFileAbandon(OutputFile* file);
inline void outputFileAbort(OutputFile* file) { outputFileAbandon(file); }

// Gives up every output file still open, when a signal ends the run:
// closes each and removes its named temporary file, if it has one. Only
// close and unlink, so it may be called from a signal handler; the files
// are not usable afterwards.
void outputFileAbandonAll();

}  // namespace standin

#endif
