#include "standin/core/runner.h"

#include "libc/crt0.h"
#include "standin/core/block_log.h"
#include "standin/core/check_run.h"
#include "standin/core/disc.h"
#include "standin/core/disc_cache.h"
#include "standin/core/disc_faults.h"
#include "standin/core/kernel.h"
#include "standin/core/mapfile.h"
#include "standin/core/options.h"
#include "standin/core/output_file.h"
#include "standin/core/run_outputs.h"
#include "standin/core/stack_use.h"
#include "standin/core/stdin_disc.h"
#include "standin/core/summary.h"
#include "standin/core/text.h"
#include "standin/core/watchdog.h"

namespace standin {
namespace {

const RunnerPlatform* platform = nullptr;
Options options;
KernelConfig kernelConfig;
int32_t discFd = -1;
const char* discPath = nullptr;
bool discBuffered = false;  // a --disc - image read whole from a pipe
int32_t traceFd = STANDARD_ERROR;
const char* traceFilePath = nullptr;  // --trace-file FILE
bool traceLost = false;               // a write to the trace file failed
bool measuringStack = false;          // a run from the command line

// Linux's EPIPE and ENOSPC, the same numbers on every processor the
// runners run on.
constexpr int32_t BROKEN_PIPE = 32;
constexpr int32_t NO_SPACE = 28;

// How the run went for the runner itself: the first error writing the
// console to standard output (the run stops at it), and whether the runner
// failed to do its part (a heap region it could not map).
int32_t outputError = 0;
bool runnerFailure = false;

// What a run from the command line adds to the drive: its faults by disc
// position, the bad map, the seed, the progress line and the summary.
struct RunExtras {
  const DiscFaultPlan* discFaults;
  const BadMap* badMap;
  uint64_t seed;
  bool progress;        // stderr is a terminal
  bool stdoutTerminal;  // and so is stdout: its writes clear the line too
  bool summary;         // the summary line at the end
};
RunExtras extras;

// --- Output ------------------------------------------------------------------

// All the bytes to `fd`: 0, or the error that stopped them.
int32_t writeAll(int32_t fd, const char* bytes, size_t length) {
  // The progress line goes before anything else reaches its terminal.
  if (fd == STANDARD_ERROR || extras.stdoutTerminal) {
    discFaultsClearProgress();
  }
  while (length > 0) {
    const uint32_t piece =
        length < 0x10000 ? static_cast<uint32_t>(length) : 0x10000;
    const int32_t n = platform->write(fd, bytes, piece);
    if (n <= 0) return n < 0 ? -n : NO_SPACE;  // 0: nothing taken
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// One line for standard error, of any length: gathered in a buffer that
// goes out whenever it is full, so that a short line is one write and a
// long one is never cut.
struct Line {
  char buffer[512];
  size_t length;
  int32_t fd = STANDARD_ERROR;
  int32_t error = 0;  // of the first write that failed
};

void lineFlush(Line* line) {
  const char* bytes = line->buffer;
  for (size_t left = line->length; left > 0 && line->error == 0;) {
    const int32_t n =
        platform->write(line->fd, bytes, static_cast<uint32_t>(left));
    if (n <= 0) {
      line->error = n < 0 ? -n : 28;  // ENOSPC
    } else {
      bytes += n;
      left -= static_cast<size_t>(n);
    }
  }
  line->length = 0;
}

void linePutBytes(Line* line, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (line->length == sizeof line->buffer) lineFlush(line);
    line->buffer[line->length++] = bytes[i];
  }
}

void linePut(Line* line, const char* s) {
  linePutBytes(line, s, stringLength(s));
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

void linePutDecimal(Line* line, int64_t value) {
  Piece piece;
  startPiece(&piece);
  textPutDecimal(&piece.text, value);
  linePutPiece(line, piece);
}

// "0x" and the address's hex digits, all 64 bits of it where it has them.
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

// What the user typed, escaped as the usage errors escape it.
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
  if (const char* words = platform->errorText(error)) {
    linePut(line, words);
  } else {
    linePut(line, "Unknown error ");
    linePutDecimal(line, error);
  }
}

void startLine(Line* line, const char* prefix) {
  line->length = 0;
  linePut(line, prefix);
}

void endLine(Line* line) {
  linePut(line, "\n");
  lineFlush(line);
}

void startSaying(Line* line) { startLine(line, "dvdtest: "); }

// "dvdtest: <what> '<path>': <why, or the words for error>"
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

// --- The kernel's platform ---------------------------------------------------

void kernelDiagnostic(const char* text) { runnerSay(text); }

void traceFileFailed(int32_t error);

void kernelTrace(const char* text) {
  if (traceLost) return;
  Line line;
  line.fd = traceFd;
  startLine(&line, text);
  endLine(&line);
  if (line.error != 0 && traceFilePath != nullptr) traceFileFailed(line.error);
}

// The console to standard output. At the first failure the run must stop
// (runnerOutputFailed): the output is cut, so nothing after it may pass
// for the program's console. A reader that went away ends the run quietly,
// as it ends a filter; any other error is named.
void kernelConsole(const char* text, size_t length) {
  runOutputsConsole(text, length);
  if (outputError != 0) return;
  outputError = writeAll(STANDARD_OUTPUT, text, length);
  if (outputError == 0 || outputError == BROKEN_PIPE) return;
  Line line;
  startSaying(&line);
  linePut(&line, "cannot write the console to standard output: ");
  linePutError(&line, outputError);
  linePut(&line, "; the runner stopped the program");
  endLine(&line);
}

bool kernelReadDisc(uint64_t offset, uint8_t* dst, uint32_t length) {
  if (discBuffered) {
    if (stdinDiscRead(offset, dst, length)) return true;
    runnerSay("cannot read the disc image from standard input past its end");
    return false;
  }
  // Mostly from the drive's read-ahead window; the block alone when that
  // fails, so that what went wrong is said about this block.
  if (discCacheRead(offset, dst, length)) return true;
  // Into a buffer of our own first, so that a failed read writes nothing.
  static uint8_t buffer[4096];
  if (length > sizeof buffer) {
    runnerSay("cannot read more than 4096 bytes of the disc image at once");
    return false;
  }
  uint32_t got = 0;
  while (got < length) {
    const int32_t n =
        platform->readAt(discFd, offset + got, buffer + got, length - got);
    if (n <= 0) {
      Line line;
      startSaying(&line);
      linePut(&line, "cannot read disc image ");
      linePutQuoted(&line, discPath);
      linePut(&line, " at offset ");
      linePutDecimal(&line, static_cast<int64_t>(offset + got));
      linePut(&line, ": ");
      if (n == 0) {
        linePut(&line, "it has shrunk");
      } else {
        linePutError(&line, -n);
      }
      endLine(&line);
      return false;
    }
    got += static_cast<uint32_t>(n);
  }
  discCopy(dst, buffer, length);
  return true;
}

bool kernelMapRegion(uintptr_t base, uint32_t size) {
  const int32_t result = platform->mapRegion(base, size);
  if (result == 0) return true;
  runnerFailure = true;
  Line line;
  startSaying(&line);
  linePut(&line, "cannot map the heap region of ");
  linePutAddress(&line, size);
  linePut(&line, " bytes at ");
  linePutAddress(&line, base);
  linePut(&line, ": ");
  if (result == MAP_NOT_PAGE_ALIGNED) {
    linePut(&line, "it is not page-aligned");
  } else if (result == MAP_ADDRESS_TAKEN) {
    linePut(&line, "the address is taken");
  } else {
    linePutError(&line, -result);
  }
  endLine(&line);
  return false;
}

const Platform KERNEL_PLATFORM = {kernelDiagnostic, kernelTrace, kernelConsole,
                                  kernelReadDisc, kernelMapRegion};

// --- Disc images -------------------------------------------------------------

// The built-in disc to `path` ("-": standard output), whole or not at all
// (output_file.h); the exit status.
int writeDisc(const char* path) {
  static OutputFile file;  // its path buffer is large for a stack
  char why[OPTION_ERROR_SIZE];
  if (stringEqual(path, "-") && platform->isTerminal(STANDARD_OUTPUT)) {
    sayAboutFile("cannot write disc image", path,
                 "standard output is a terminal", 0);
    return STATUS_USAGE;
  }
  if (!outputFileOpen(&file, platform, path, why, sizeof why)) {
    sayAboutFile("cannot write disc image", path, why, 0);
    return STATUS_USAGE;
  }
  static uint8_t chunk[64 * 1024];
  for (uint32_t offset = 0; offset < BUILTIN_DISC_SIZE;) {
    const uint32_t left = BUILTIN_DISC_SIZE - offset;
    const uint32_t length = left < sizeof chunk ? left : sizeof chunk;
    readBuiltinDisc(offset, chunk, length);
    if (!outputFileWrite(&file, chunk, length)) break;
    offset += length;
  }
  if (!outputFileCommit(&file, why, sizeof why)) {
    sayAboutFile("cannot write disc image", path, why, 0);
    return STATUS_USAGE;
  }
  return 0;
}

// --trace-file: created or emptied before the program runs, then written
// line by line as the run goes, like a log, so that a run that is stopped
// or killed leaves its trace up to there. "-" is standard output.
bool openTraceFile(const char* path) {
  traceFilePath = path;
  traceLost = false;
  if (stringEqual(path, "-")) {
    traceFd = STANDARD_OUTPUT;
    return true;
  }
  const int32_t fd = platform->createForWriting(path);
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

// The first failed write to the trace file is said on standard error; the
// rest of the trace is dropped, and the run goes on.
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

// Opens and checks the disc image: it must exist, be readable, be a
// regular file or a block device (a FIFO is refused, not waited on) and
// hold at least one byte. On failure says why and returns false.
bool openDisc(const char* path, uint64_t* size) {
  const bool standardInput = stringEqual(path, "-");
  discBuffered = false;
  const int32_t fd =
      standardInput ? STANDARD_INPUT : platform->openForReading(path);
  if (fd < 0) {
    sayAboutFile("cannot open disc image", path, nullptr, -fd);
    return false;
  }
  FileInfo info{};
  const char* why = nullptr;
  int32_t error = -platform->inspect(fd, &info);
  if (error != 0) {
    // the words for the error say why
  } else if (info.kind == FileKind::Directory) {
    why = "it is a directory";
  } else if (standardInput && info.kind == FileKind::Other) {
    // A pipe: read whole now, served from memory.
    if (platform->isTerminal(fd)) {
      why = "standard input is a terminal";
    } else {
      const int32_t n = stdinDiscLoad(platform, fd);
      if (n < 0) error = -n;
      if (n == 0) why = "it is empty";
      info.size = n > 0 ? static_cast<uint64_t>(n) : 0;
      discBuffered = n > 0;
    }
  } else if (info.kind == FileKind::Other) {
    why = "it is neither a regular file nor a block device";
  } else if (info.size == 0) {
    why = "it is empty";
  } else {
    // Opening succeeds on some unreadable things; read one byte to be sure.
    uint8_t first;
    const int32_t n = platform->readAt(fd, 0, &first, 1);
    if (n < 0) error = -n;
    if (n == 0) why = "it is empty";
  }
  if (why != nullptr || error != 0) {
    if (!standardInput) platform->close(fd);
    sayAboutFile("cannot use disc image", path, why, error);
    return false;
  }
  discFd = fd;
  discPath = path;
  *size = info.size;
  discCacheStart(platform, fd, info.size);
  return true;
}

// --- The run's drive: faults by position, records, progress -----------------

// The progress line, redrawn in place; an empty one clears it.
void writeProgress(const char* text, size_t length) {
  char buffer[200];
  Text line = textOver(buffer, sizeof buffer);
  textPutChar(&line, '\r');
  textPutBytes(&line, text, length);
  textPut(&line, "\033[K");
  for (size_t done = 0; done < line.length;) {
    const int32_t n =
        platform->write(STANDARD_ERROR, buffer + done,
                        static_cast<uint32_t>(line.length - done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads --bad-map FILE; false after a usage error line.
bool loadBadMap(const char* path, BadMap* map) {
  static char text[512 * 1024];
  const int32_t fd = platform->openForReading(path);
  if (fd < 0) {
    sayAboutFile("cannot open bad map", path, nullptr, -fd);
    return false;
  }
  FileInfo info{};
  int32_t error = -platform->inspect(fd, &info);
  const char* why = nullptr;
  uint32_t length = 0;
  if (error == 0 && info.kind == FileKind::Directory) {
    why = "it is a directory";
  } else if (error == 0 && info.kind != FileKind::Regular) {
    why = "it is not a regular file";
  }
  while (error == 0 && why == nullptr) {
    const uint32_t room = static_cast<uint32_t>(sizeof text) - length;
    if (room == 0) {
      uint8_t more;
      if (platform->readAt(fd, length, &more, 1) > 0) {
        why = "it is larger than 524288 bytes";
      }
      break;
    }
    const int32_t n = platform->readAt(fd, length, text + length, room);
    if (n < 0) error = -n;
    if (n <= 0) break;
    length += static_cast<uint32_t>(n);
  }
  platform->close(fd);
  if (why != nullptr || error != 0) {
    sayAboutFile("cannot use bad map", path, why, error);
    return false;
  }
  char reason[120];
  if (!parseBadMap(text, length, map, reason, sizeof reason)) {
    sayAboutFile("bad --bad-map", path, reason, 0);
    return false;
  }
  return true;
}

// The seed for a run that draws on one: --seed's, or the clock's, said.
uint64_t runSeed(const Options& given) {
  if (given.seedGiven || !discFaultsUseSeed(&given.discFaults)) {
    return given.seed;
  }
  const uint64_t seed = seedFromClock(platform->monotonicMicros());
  Line line;
  startSaying(&line);
  linePut(&line, "random faults use seed ");
  linePutDecimal(&line, static_cast<int64_t>(seed));
  linePut(&line, "; --seed ");
  linePutDecimal(&line, static_cast<int64_t>(seed));
  linePut(&line, " repeats this run");
  endLine(&line);
  return seed;
}

// The summary line of the run's reads, when there is one to say.
void saySummary() {
  RunRecord run{};
  run.runner = "dvdtest";
  run.blocks = blockRecords(&run.blockCount);
  char text[400];
  const size_t length = formatSummary(run, text, sizeof text);
  if (length == 0) return;
  Line line;
  startLine(&line, "");
  linePutBytes(&line, text, length);
  endLine(&line);
}

// A disc of discSize 0 is the built-in one: an image is never empty.
void startKernel(const RunnerPlatform* runnerPlatform, const FaultPlan* faults,
                 bool trace, const char* expectedMd5, uint64_t discSize) {
  platform = runnerPlatform;
  outputError = 0;
  runnerFailure = false;
  kernelConfig.platform = discFaultsPlatform(&KERNEL_PLATFORM);
  kernelConfig.device = discFaultsDevice();
  kernelConfig.faults = faults;
  kernelConfig.trace = trace;
  kernelConfig.builtinDisc = discSize == 0;
  kernelConfig.discSize = discSize;
  kernelConfig.expectedMd5 = expectedMd5;
  // The trace names the program's stack: its addresses differ from build
  // to build and between the runners (kernelStart copies the regions).
  static const Region regions[] = {
      {"stack", reinterpret_cast<uintptr_t>(iop::_initStack),
       iop::_initStackSize}};
  kernelConfig.regions = regions;
  kernelConfig.regionCount = 1;
  kernelStart(&kernelConfig);
  DiscFaultSetup setup{};
  setup.plan = extras.discFaults;
  setup.badMap = extras.badMap;
  setup.seed = extras.seed;
  setup.clock = DriveClock{platform->monotonicMicros, platform->sleepMicros};
  setup.progress = extras.progress ? writeProgress : nullptr;
  discFaultsStart(setup, kernelModelDevice());
}

}  // namespace

bool runnerPrepare(const RunnerPlatform* runnerPlatform, int argc,
                   const char* const* argv, int* status) {
  platform = runnerPlatform;
  parseOptions(argc, argv, &options);
  if (options.command == Command::Check) {
    // In the copy started for one image, a run of that image.
    if (!runCheck(runnerPlatform, argc, argv, options, status, &argc, &argv)) {
      return false;
    }
    parseOptions(argc, argv, &options);
  }
  switch (options.command) {
    case Command::Usage: {
      Line line;
      startSaying(&line);
      linePut(&line, options.error);
      linePut(&line, " (see dvdtest --help)");
      endLine(&line);
      *status = STATUS_USAGE;
      return false;
    }
    case Command::Help:
      writeAll(STANDARD_OUTPUT, USAGE_TEXT, stringLength(USAGE_TEXT));
      *status = 0;
      return false;
    case Command::Version:
      writeAll(STANDARD_OUTPUT, VERSION_TEXT, stringLength(VERSION_TEXT));
      *status = 0;
      return false;
    case Command::WriteDisc:
      *status = writeDisc(options.writeDiscPath);
      return false;
    case Command::Check:  // a copy's command line has none
    case Command::Run:
      break;
  }
  uint64_t discSize = 0;
  if (options.discPath != nullptr && !openDisc(options.discPath, &discSize)) {
    *status = STATUS_USAGE;
    return false;
  }
  // The program's one stack, measured at the end of the run (stack_use.h).
  stackUseStart(iop::_initStack, iop::_initStackSize, options.stackFill);
  measuringStack = true;
  static BadMap badMap;
  if (options.badMapPath != nullptr &&
      !loadBadMap(options.badMapPath, &badMap)) {
    *status = STATUS_USAGE;
    return false;
  }
  extras = RunExtras{};
  extras.discFaults = &options.discFaults;
  extras.badMap = options.badMapPath != nullptr ? &badMap : nullptr;
  extras.seed = runSeed(options);
  extras.progress = platform->isTerminal(STANDARD_ERROR);
  extras.stdoutTerminal =
      extras.progress && platform->isTerminal(STANDARD_OUTPUT);
  extras.summary = true;
  if (!runOutputsPrepare(runnerPlatform, &options, options.discPath,
                         discSize != 0 ? discSize : BUILTIN_DISC_SIZE)) {
    if (discFd >= 0) platform->close(discFd);
    *status = STATUS_USAGE;
    return false;
  }
  if (options.traceFilePath != nullptr &&
      !openTraceFile(options.traceFilePath)) {
    runOutputsAbort();
    *status = STATUS_USAGE;
    return false;
  }
  startKernel(runnerPlatform, &options.faults, options.trace,
              options.expectMd5 ? options.expectedMd5 : nullptr, discSize);
  return true;
}

void runnerStart(const RunnerPlatform* runnerPlatform, const FaultPlan* faults,
                 bool trace, const char* expectedMd5) {
  measuringStack = false;
  options.timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
  extras = RunExtras{};
  runOutputsPrepare(runnerPlatform, nullptr, nullptr, 0);
  discBuffered = false;
  traceFd = STANDARD_ERROR;
  traceFilePath = nullptr;
  startKernel(runnerPlatform, faults, trace, expectedMd5, 0);
}

uint64_t runnerTimeoutMilliseconds() {
  return static_cast<uint64_t>(options.timeoutSeconds) * 1000;
}

bool runnerOutputFailed() { return outputError != 0; }

int runnerFinish(RunEnd end, int32_t exitStatus, const char* reason) {
  discFaultsFinish();
  if (measuringStack && options.trace && stackSize() != 0) {
    char buffer[120];
    Text text = textOver(buffer, sizeof buffer);
    stackUseLine(&text);
    kernelTrace(buffer);
  }
  // A run cut short by its standard output gets no summary: a reader gone
  // ends it quietly, and any other error has said why.
  if (extras.summary && outputError == 0) saySummary();
  int status = 0;
  if (outputError == BROKEN_PIPE) {
    status = STATUS_READER_GONE;
  } else if (outputError != 0) {
    status = STATUS_OUTPUT_FAILED;
  } else {
    status = finishRun(end, exitStatus, reason);
  }
  // The run's files are written (or given up) whatever the status; what
  // they make of it cannot outrank a lost standard output.
  status = outrankingStatus(status, runOutputsFinish(status));
  if (runnerFailure) status = outrankingStatus(status, STATUS_RUNNER_FAILED);
  return status;
}

void runnerSay(const char* text) {
  Line line;
  startSaying(&line);
  linePut(&line, text);
  endLine(&line);
}

int runnerCannotStart(const char* what, int32_t error) {
  Line line;
  startSaying(&line);
  linePut(&line, "cannot start the program: ");
  linePut(&line, what);
  if (error != 0) {
    linePut(&line, ": ");
    linePutError(&line, error);
  }
  endLine(&line);
  return STATUS_RUNNER_FAILED;
}

int runnerWatchdogExpired(uint64_t milliseconds) {
  char reason[80];
  Text text = textOver(reason, sizeof reason);
  textPut(&text, "no kernel call or console output for ");
  textPutDecimal(&text, milliseconds);
  textPut(&text, " ms");
  return runnerFinish(RunEnd::Hung, 0, reason);
}

void runnerSayAboutFile(const char* what, const char* path, const char* why,
                        int32_t error) {
  sayAboutFile(what, path, why, error);
}

}  // namespace standin
