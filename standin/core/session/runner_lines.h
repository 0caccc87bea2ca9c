// The runner's own output: its "dvdtest: " lines and the trace, each line
// written whole, in pieces if it is long, with what the user typed escaped
// so that it stays one line; and the console's bytes to standard output.
// Everything goes through the runner's platform (runner_state.h).
#ifndef STANDIN_CORE_SESSION_RUNNER_LINES_H
#define STANDIN_CORE_SESSION_RUNNER_LINES_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/out.h"
#include "standin/core/base/platform.h"
#include "standin/core/files/file_place.h"

namespace standin::runner {

// Linux's EPIPE and ENOSPC, the same numbers on every processor the
// runners run on: a reader that went away, and a write that took nothing.
inline constexpr int32_t BROKEN_PIPE = 32;
inline constexpr int32_t NO_SPACE = 28;

// All the bytes to `fd`: 0, or the error that stopped them. The progress
// line is cleared first when `fd` shares its terminal.
int32_t writeAll(int32_t fd, const char* bytes, size_t length);

// One line for standard error (or `fd`), of any length: gathered by a
// buffered writer that goes out whenever it is full, so that a short line
// is one write and a long one is never cut.
struct Line {
  Out out;
  int32_t fd = STANDARD_ERROR;
  int32_t error = 0;  // of the first write that failed
};

void startLine(Line* line, const char* prefix);
void startSaying(Line* line);  // startLine with "dvdtest: "
// From here on every line startSaying starts names the disc image `path`
// after "dvdtest: " ("dvdtest: 'PATH': ..."): a copy started by --check
// runs one image of many, whose lines on standard error meet.
void nameImageInLines(const char* path);
void linePutBytes(Line* line, const char* bytes, size_t length);
void linePut(Line* line, const char* s);
void linePutDecimal(Line* line, int64_t value);
// "0x" and the address's hex digits, all 64 bits of it where it has them.
void linePutAddress(Line* line, uint64_t address);
// What the user typed, quoted and escaped as the usage errors escape it.
void linePutQuoted(Line* line, const char* s);
// The platform's words for `error`, or "Unknown error N".
void linePutError(Line* line, int32_t error);
// The newline, and whatever of the line is still in the buffer.
void endLine(Line* line);

// "dvdtest: <what> '<path>': <why, or the words for error>"
void sayAboutFile(const char* what, const char* path, const char* why,
                  int32_t error);

// Standard output could not be written with `error` (not 0): says so in
// one line and returns the status of a failed standard output (6), or for
// a reader that went away returns 141 and says nothing.
int standardOutputFailed(int32_t error);

// --trace-file: created or emptied before the program runs, then written
// as the run goes, like a log (gathered while the program runs, see
// traceGather), so that a run that waits, hangs or is stopped leaves its
// trace up to there, through links to the file they lead to. "-" and the file
// standard output is are standard output (and the file standard error is,
// standard error). False after saying why it cannot be written. `place` is
// where the run's plan puts it (run_files.h), null when it could not be placed
// (opening it then says why).
bool openTraceFile(const char* path, const OutputPlace* place);

// The trace to standard error again, as for a run without --trace-file.
void traceToStandardError();

// One line of the trace. The first failed write to the trace file is said
// on standard error; the rest of the trace is dropped, and the run goes on.
// While lines are gathered (traceGather), a line goes out with the next
// flush instead of at once.
void traceLine(const char* text);

// From true, the trace's lines gather in a buffer of 64 KiB and go out in
// large writes: when it is full, before anything else is written to the
// trace's descriptor, and at traceFlush. From false (after a flush), each
// line goes out at once. The run session gathers them while the program
// runs and flushes wherever the run may wait or end.
void traceGather(bool gather);
void traceFlush();
// The lines gathered so far, from a signal handler that ends the process:
// they go out unless a flush was under way, with nothing said of a failure.
void traceFlushAtSignal();

}  // namespace standin::runner

#endif
