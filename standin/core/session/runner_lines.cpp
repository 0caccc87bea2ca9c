#include "standin/core/session/runner_lines.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/disc_faults.h"
#include "standin/core/session/runner_state.h"
#include "standin/core/session/say.h"

namespace standin::runner {
namespace {

int32_t traceFd = STANDARD_ERROR;
const char* traceFilePath = nullptr;  // --trace-file FILE
bool traceLost = false;               // a write to the trace file failed

// While the program runs, the trace's lines gather here and go out in few
// large writes (traceFlush): when the buffer is full, before anything else
// is written to the trace's descriptor, before the drive sleeps, and at
// every ending of the run, by a signal too. `traceHeld` counts whole lines
// only: it grows after a line is in place, so a signal's flush
// (traceFlushAtSignal) never writes half a line; `traceFlushing` holds
// while a flush writes, so that one never writes the same bytes twice.
constexpr size_t TRACE_BUFFER_BYTES = 64 * 1024;
char traceBuffer[TRACE_BUFFER_BYTES];
volatile size_t traceHeld = 0;
volatile bool traceFlushing = false;
bool traceGathering = false;

void traceWritten(int32_t error);
void traceFlushHeld();

// The progress line goes before anything else reaches its terminal.
void clearProgressBefore(int32_t fd) {
  if (fd == STANDARD_ERROR ||
      (fd == STANDARD_OUTPUT && state.extras.stdoutTerminal)) {
    discFaultsClearProgress();
  }
}

// Where a line's writer sends its bytes: to the line's fd, until a write
// fails.
void lineWrite(void* context, const char* bytes, size_t length) {
  Line* line = static_cast<Line*>(context);
  if (line->fd == traceFd) traceFlushHeld();
  if (length != 0) clearProgressBefore(line->fd);
  for (size_t left = length; left > 0 && line->error == 0;) {
    const int32_t n =
        state.platform->write(line->fd, bytes, static_cast<uint32_t>(left));
    if (n <= 0) {
      line->error = n < 0 ? -n : NO_SPACE;
    } else {
      bytes += n;
      left -= static_cast<size_t>(n);
    }
  }
}

// A piece formatted by the core's text functions, put whole.
struct Piece {
  char buffer[24];
  Text text;
};

void startPiece(Piece* piece) {
  piece->text = textOver(piece->buffer, sizeof piece->buffer);
}

void linePutPiece(Line* line, const Piece& piece) {
  linePutBytes(line, piece.buffer, piece.text.length);
}

void traceFileFailed(int32_t error) {
  traceLost = true;
  Line line;
  startSaying(&line);
  linePut(&line, "cannot write trace file ");
  linePutQuoted(&line, traceFilePath);
  linePut(&line, ": ");
  linePutError(&line, error);
  linePut(&line, "; the rest of the trace is lost");
  endLine(&line);
}

}  // namespace

int32_t writeAll(int32_t fd, const char* bytes, size_t length) {
  if (fd == traceFd) traceFlushHeld();
  clearProgressBefore(fd);
  while (length > 0) {
    const uint32_t piece =
        length < 0x10000 ? static_cast<uint32_t>(length) : 0x10000;
    const int32_t n = state.platform->write(fd, bytes, piece);
    if (n <= 0) return n < 0 ? -n : NO_SPACE;  // 0: nothing taken
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

void linePutBytes(Line* line, const char* bytes, size_t length) {
  outBytes(&line->out, bytes, length);
}

void linePut(Line* line, const char* s) {
  linePutBytes(line, s, stringLength(s));
}

void linePutDecimal(Line* line, int64_t value) {
  Piece piece;
  startPiece(&piece);
  textPutDecimal(&piece.text, value);
  linePutPiece(line, piece);
}

void linePutAddress(Line* line, uint64_t address) {
  Piece piece;
  startPiece(&piece);
  if ((address >> 32) != 0) {
    textPutHex(&piece.text, static_cast<uint32_t>(address >> 32), 1);
    textPutHexDigits(&piece.text, static_cast<uint32_t>(address), 8);
  } else {
    textPutHex(&piece.text, static_cast<uint32_t>(address), 1);
  }
  linePutPiece(line, piece);
}

void linePutQuoted(Line* line, const char* s) {
  linePut(line, "'");
  for (const char* c = s; *c != '\0'; ++c) {
    Piece piece;
    startPiece(&piece);
    textPutEscaped(&piece.text, c, 1);
    linePutPiece(line, piece);
  }
  linePut(line, "'");
}

void linePutError(Line* line, int32_t error) {
  if (const char* words = state.platform->errorText(error)) {
    linePut(line, words);
  } else {
    linePut(line, "Unknown error ");
    linePutDecimal(line, error);
  }
}

void startLine(Line* line, const char* prefix) {
  outBegin(&line->out, OutputStream{lineWrite, line});
  linePut(line, prefix);
}

void endLine(Line* line) {
  outChar(&line->out, '\n');
  outFlush(&line->out);
}

// The disc image a copy started by --check runs, named in its every line.
const char* imageOfLines = nullptr;

void startSaying(Line* line) {
  startLine(line, "dvdtest: ");
  if (imageOfLines != nullptr) {
    linePutQuoted(line, imageOfLines);
    linePut(line, ": ");
  }
}

void nameImageInLines(const char* path) { imageOfLines = path; }

void sayAboutFile(const char* what, const char* path, const char* why,
                  int32_t error) {
  Line line;
  startSaying(&line);
  linePut(&line, what);
  linePut(&line, " ");
  linePutQuoted(&line, path);
  linePut(&line, ": ");
  if (why != nullptr) {
    linePut(&line, why);
  } else {
    linePutError(&line, error);
  }
  endLine(&line);
}

bool openTraceFile(const char* path, const OutputPlace* place) {
  traceFlush();
  traceFilePath = path;
  traceLost = false;
  // One that could not be placed fails to open below, saying why.
  if (place != nullptr && (place->way == OutputWay::StandardOutput ||
                           place->way == OutputWay::StandardError)) {
    traceFd = place->way == OutputWay::StandardOutput ? STANDARD_OUTPUT
                                                      : STANDARD_ERROR;
    return true;
  }
  const int32_t fd = state.platform->createForWriting(path);
  if (fd < 0) {
    sayAboutFile("cannot write trace file", path,
                 fd == -6 ? "it is a FIFO that no one reads, or a socket"
                          : nullptr,  // ENXIO
                 -fd);
    return false;
  }
  traceFd = fd;
  return true;
}

void traceToStandardError() {
  traceFlush();
  traceFd = STANDARD_ERROR;
  traceFilePath = nullptr;
}

void traceLine(const char* text) {
  if (traceLost) return;
  while (traceGathering) {
    // The line and its newline are copied after the lines held; they
    // count only once they are whole.
    const size_t held = traceHeld;
    size_t at = held;
    const char* c = text;
    while (*c != '\0' && at < TRACE_BUFFER_BYTES) traceBuffer[at++] = *c++;
    if (*c == '\0' && at < TRACE_BUFFER_BYTES) {
      traceBuffer[at++] = '\n';
      // The line is in place before it counts, for a signal's flush.
      __atomic_signal_fence(__ATOMIC_SEQ_CST);
      traceHeld = at;
      return;
    }
    if (held == 0) break;  // longer than the buffer: it goes out alone
    traceFlush();
    if (traceLost) return;
  }
  traceFlush();
  if (traceLost) return;
  Line line;
  line.fd = traceFd;
  startLine(&line, text);
  endLine(&line);
  traceWritten(line.error);
}

void traceGather(bool gather) {
  traceFlush();
  traceGathering = gather;
}

void traceFlush() { traceFlushHeld(); }

void traceFlushAtSignal() {
  if (traceFlushing || traceHeld == 0 || traceLost) return;
  traceFlushing = true;
  const char* bytes = traceBuffer;
  for (size_t left = traceHeld; left > 0;) {
    const int32_t n =
        state.platform->write(traceFd, bytes, static_cast<uint32_t>(left));
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  traceHeld = 0;
  traceFlushing = false;
}

namespace {

// What came of writing trace lines: a trace file that is a stream whose
// reader went away ends the run as quietly as standard output's reader does
// (runnerOutputFailed); another failure is said once.
void traceWritten(int32_t error) {
  if (error == BROKEN_PIPE && traceFilePath != nullptr) {
    traceLost = true;
    if (state.outputError == 0) state.outputError = BROKEN_PIPE;
    return;
  }
  if (error != 0 && traceFilePath != nullptr) traceFileFailed(error);
}

// The lines held so far go out, in writes as large as the system takes.
void traceFlushHeld() {
  if (traceFlushing || traceHeld == 0) return;
  traceFlushing = true;
  int32_t error = 0;
  if (!traceLost) {
    clearProgressBefore(traceFd);
    error = writeAll(traceFd, traceBuffer, traceHeld);
  }
  traceHeld = 0;
  traceFlushing = false;
  traceWritten(error);
}

}  // namespace

int standardOutputFailed(int32_t error) {
  if (error == BROKEN_PIPE) return STATUS_READER_GONE;
  Line line;
  startSaying(&line);
  linePut(&line, "cannot write standard output: ");
  linePutError(&line, error);
  endLine(&line);
  return STATUS_OUTPUT_FAILED;
}

}  // namespace standin::runner

namespace standin {

using runner::Line;

void runnerSay(const char* text) {
  Line line;
  runner::startSaying(&line);
  runner::linePut(&line, text);
  runner::endLine(&line);
}

void runnerSayAboutFile(const char* what, const char* path, const char* why,
                        int32_t error) {
  runner::sayAboutFile(what, path, why, error);
}

int runnerCannotStart(const char* what, int32_t error) {
  Line line;
  runner::startSaying(&line);
  runner::linePut(&line, "cannot start the program: ");
  runner::linePut(&line, what);
  if (error != 0) {
    runner::linePut(&line, ": ");
    runner::linePutError(&line, error);
  }
  runner::endLine(&line);
  return STATUS_RUNNER_FAILED;
}

}  // namespace standin
