#include "standin/core/session/check_run.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/files/output_file.h"
#include "standin/core/files/run_files.h"
#include "standin/core/files/runner_disc.h"
#include "standin/core/options/check_list.h"
#include "standin/core/options/option_table.h"
#include "standin/core/record/console_lines.h"
#include "standin/core/record/junit.h"
#include "standin/core/record/mapfile.h"
#include "standin/core/session/runner_lines.h"
#include "standin/core/session/say.h"

namespace standin {
namespace {

constexpr int CHECK_OK = 0;
constexpr int CHECK_FAILED = 1;

// The copy's command line: the runner's own, the disc in place of --check,
// and --trace in place of --trace-file, whose file the checking runner
// opened and the copy inherits.
constexpr int MAX_CHILD_ARGUMENTS = 256;
constexpr size_t MAX_DISC_ARGUMENT = 4096 + 8;
const char* childArguments[MAX_CHILD_ARGUMENTS + 1];
char discArgument[MAX_DISC_ARGUMENT];

const RunnerPlatform* platform = nullptr;
int32_t outputError = 0;  // of the first write to standard output that failed

void writeOut(const char* bytes, size_t length) {
  while (length > 0 && outputError == 0) {
    const uint32_t piece =
        length < 0x10000 ? static_cast<uint32_t>(length) : 0x10000;
    const int32_t n = platform->write(STANDARD_OUTPUT, bytes, piece);
    if (n <= 0) {
      outputError = n < 0 ? -n : runner::NO_SPACE;  // 0: nothing taken
      return;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

void writeString(const char* s) { writeOut(s, stringLength(s)); }

// "PATH: WORDS\n", the path escaped as md5sum -c escapes it: when it
// holds a line feed, a backslash first, then "\\", "\n" and "\r" for
// those bytes; else as it is.
void writeVerdict(const char* path, const char* words) {
  bool escape = false;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\n') escape = true;
  }
  if (escape) writeString("\\");
  const char* run = path;
  for (const char* c = path;; ++c) {
    if (*c == '\0' || (escape && (*c == '\\' || *c == '\n' || *c == '\r'))) {
      writeOut(run, static_cast<size_t>(c - run));
      if (*c == '\0') break;
      writeString(*c == '\\' ? "\\\\" : *c == '\n' ? "\\n" : "\\r");
      run = c + 1;
    }
  }
  writeString(": ");
  writeString(words);
  writeString("\n");
}

// "dvdtest: <before>N<after>" with md5sum's plural.
void sayCount(const char* before, uint32_t count, const char* one,
              const char* many) {
  char buffer[160];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, before);
  textPutDecimal(&text, count);
  textPut(&text, count == 1 ? one : many);
  runnerSay(buffer);
}

void takeOutput(void*, uint32_t copy, int32_t stream, const char* bytes,
                size_t length);

// The row `argument` names and how many arguments it takes with its value
// (the parser took the line, so a value follows an option that needs one);
// null for `--`.
const OptionRow* optionOf(const char* argument, int* width) {
  for (const OptionRow& row : OPTION_TABLE) {
    const char* const names[] = {row.longName, row.shortName};
    for (const char* name : names) {
      if (name == nullptr || !startsWith(argument, name)) continue;
      const char after = argument[stringLength(name)];
      if (after != '\0' && after != '=') continue;
      *width = row.value != nullptr && after == '\0' ? 2 : 1;
      return &row;
    }
  }
  *width = 1;
  return nullptr;
}

// The line a per-image trace file gives each image before its trace.
char traceHeader[16 + 4 * MAX_DISC_ARGUMENT];

void traceImageHeader(const char* path) {
  Text text = textOver(traceHeader, sizeof traceHeader);
  textPut(&text, "# disc image '");
  textPutEscaped(&text, path, stringLength(path));
  textPut(&text, "'");
  runner::traceLine(traceHeader);
}

// The copy's command line for `path`: false when it does not fit.
bool buildChildLine(int argc, const char* const* argv, const char* path,
                    int* childArgc) {
  Text text = textOver(discArgument, sizeof discArgument);
  textPut(&text, "--disc=");
  textPut(&text, path);
  if (text.length != 7 + stringLength(path)) return false;
  int n = 0;
  childArguments[n++] = argv[0];
  childArguments[n++] = discArgument;
  for (int i = 1; i < argc; ++i) {
    int width = 1;
    const OptionRow* row = optionOf(argv[i], &width);
    // --check and its own options (md5sum -c's, -j) are the checking
    // runner's; --trace-file's file it opened for every copy.
    if (row != nullptr && (row->name == OptionName::Check ||
                           row->underCheck == UnderCheck::Own)) {
      i += width - 1;
      continue;
    }
    // --junit's file is the checking runner's: a case for every image.
    if (row != nullptr && row->name == OptionName::Junit) {
      i += width - 1;
      continue;
    }
    if (row != nullptr && row->name == OptionName::TraceFile) {
      i += width - 1;
      if (n == MAX_CHILD_ARGUMENTS) return false;
      childArguments[n++] = "--trace";
      continue;
    }
    for (int k = 0; k < width && i + k < argc; ++k) {
      if (n == MAX_CHILD_ARGUMENTS) return false;
      childArguments[n++] = argv[i + k];
    }
    i += width - 1;
  }
  childArguments[n] = nullptr;
  *childArgc = n;
  return true;
}

// --- The list, line by line ------------------------------------------------

// The list is read through this buffer a piece at a time, whatever its
// size, from a file, a pipe, a FIFO or standard input: it is never held
// whole. A line longer than an entry can be is cut at the buffer's end,
// judged malformed, and the rest of it skipped.
constexpr size_t LIST_BUFFER = 2 * MAX_CHECK_LINE;

struct ListSource {
  int32_t fd;
  bool positioned;  // a regular file or block device: read by offset
  bool ended;       // its end, or an error, reached
  uint64_t offset;  // of the next read, when positioned
  size_t start;     // of the next line in buffer
  size_t filled;
  int32_t error;  // of the read that failed
  char buffer[LIST_BUFFER + 1];
};

ListSource list;

bool openList(const char* path) {
  list.positioned = false;
  list.ended = false;
  list.offset = 0;
  list.start = 0;
  list.filled = 0;
  list.error = 0;
  if (stringEqual(path, "-")) {
    list.fd = STANDARD_INPUT;
    return true;
  }
  list.fd = platform->openStream(path);
  if (list.fd < 0) {
    runnerSayAboutFile("cannot read the check list", path, nullptr, -list.fd);
    return false;
  }
  FileInfo info{};
  if (platform->inspect(list.fd, &info) == 0) {
    list.positioned =
        info.kind == FileKind::Regular || info.kind == FileKind::BlockDevice;
  }
  return true;
}

void closeList() {
  if (list.fd != STANDARD_INPUT) platform->close(list.fd);
}

// More of the list after what the buffer holds; false at its end.
bool fillList() {
  if (list.ended) return false;
  if (list.start != 0) {
    for (size_t i = list.start; i < list.filled; ++i) {
      list.buffer[i - list.start] = list.buffer[i];
    }
    list.filled -= list.start;
    list.start = 0;
  }
  const uint32_t room = static_cast<uint32_t>(LIST_BUFFER - list.filled);
  char* at = list.buffer + list.filled;
  const int32_t n = list.positioned
                        ? platform->readAt(list.fd, list.offset, at, room)
                        : platform->read(list.fd, at, room);
  if (n <= 0) {
    list.ended = true;
    list.error = n < 0 ? -n : 0;
    return false;
  }
  list.offset += static_cast<uint64_t>(n);
  list.filled += static_cast<size_t>(n);
  return true;
}

enum class ListLine : uint8_t { Line, TooLong, End };

// The next line, without its newline, in the buffer (one byte after it
// writable), or TooLong for one longer than the buffer, which is skipped.
ListLine nextListLine(char** line, size_t* length) {
  for (;;) {
    for (size_t i = list.start; i < list.filled; ++i) {
      if (list.buffer[i] != '\n') continue;
      *line = list.buffer + list.start;
      *length = i - list.start;
      list.start = i + 1;
      return ListLine::Line;
    }
    if (list.filled - list.start == LIST_BUFFER) {
      // No newline in the whole buffer: drop it and what follows up to
      // the next newline.
      for (;;) {
        list.start = list.filled = 0;
        if (!fillList()) return ListLine::TooLong;
        for (size_t i = 0; i < list.filled; ++i) {
          if (list.buffer[i] == '\n') {
            list.start = i + 1;
            return ListLine::TooLong;
          }
        }
      }
    }
    if (!fillList()) {
      if (list.start == list.filled) return ListLine::End;
      *line = list.buffer + list.start;
      *length = list.filled - list.start;
      list.start = list.filled;
      return ListLine::Line;
    }
  }
}

// --- The window of images -------------------------------------------------

// The lines on standard error one image's copy may say ahead of its turn
// (its summary, warnings, a fault report); more go out at once, named.
constexpr size_t PENDING_SAID = 4096;

// An entry of the list whose verdict is not yet written: at most -j N of
// them, in the list's order, each running in a copy or judged already.
struct Pending {
  char path[MAX_DISC_ARGUMENT];
  char digest[33];
  uint32_t line;
  uint32_t copy;  // its copy's number, while running
  bool running;
  bool judged;
  bool unusable;      // the copy said it cannot use the image (status 2)
  const char* words;  // the verdict once judged; null: OK
  // What its copy said on standard error while an earlier entry's verdict
  // was still to be written: written before its own verdict, so that the
  // lines of each image come together, in the list's order.
  char said[PENDING_SAID];
  size_t saidLength;
  ConsoleFacts console;  // its copy's, as it comes
};

static_assert(MAX_JOBS <= MAX_COPIES, "every job has a copy");
Pending window[MAX_JOBS];
uint32_t windowStart = 0;
uint32_t windowCount = 0;

Pending& windowAt(uint32_t i) { return window[(windowStart + i) % MAX_JOBS]; }

// The entry each running copy checks, by the copy's number.
Pending* copyEntry[MAX_COPIES];

// Bytes to standard error, as they are: a copy's own lines.
void passOn(const char* bytes, size_t length) {
  runner::writeAll(STANDARD_ERROR, bytes, length);
}

// What the entry's copy said ahead of its turn, now that it is the first.
void flushSaid(Pending* entry) {
  passOn(entry->said, entry->saidLength);
  entry->saidLength = 0;
}

void takeOutput(void*, uint32_t copy, int32_t stream, const char* bytes,
                size_t length) {
  Pending* entry = copyEntry[copy];
  if (stream == STANDARD_OUTPUT) {
    consoleLinesFeed(&entry->console, bytes, length);
    return;
  }
  if (entry == &windowAt(0)) {  // its turn: straight through
    passOn(bytes, length);
    return;
  }
  if (entry->saidLength + length > PENDING_SAID) {
    // More than it may hold: its whole lines go out now, out of turn
    // (each names its image); the rest of a line waits.
    size_t whole = entry->saidLength;
    while (whole > 0 && entry->said[whole - 1] != '\n') --whole;
    passOn(entry->said, whole);
    for (size_t i = whole; i < entry->saidLength; ++i) {
      entry->said[i - whole] = entry->said[i];
    }
    entry->saidLength -= whole;
    if (entry->saidLength + length > PENDING_SAID) {
      passOn(entry->said, entry->saidLength);
      entry->saidLength = 0;
      passOn(bytes, length);
      return;
    }
  }
  for (size_t i = 0; i < length; ++i) {
    entry->said[entry->saidLength + i] = bytes[i];
  }
  entry->saidLength += length;
}

struct Tally {
  uint32_t entries;  // properly formatted lines
  uint32_t ignored;  // of them, missing images under --ignore-missing
  uint32_t malformed;
  uint32_t unreadable;
  uint32_t failed;
};

// The verdict on one image from how its copy ended and what its console
// showed; null for a match. Counts into the tally.
const char* judge(int32_t status, const ConsoleFacts& console,
                  const char* expected, Tally* tally) {
  if (status == STATUS_USAGE) {
    ++tally->unreadable;
    return "FAILED open or read";
  }
  const bool ended =
      status == STATUS_THREAD_ENDED || status == STATUS_ERRORS_SHOWN;
  const char* words = nullptr;
  if (status == STATUS_HUNG) {
    words = "FAILED (the program hung)";
  } else if (status == STATUS_STOPPED_IN_EXIT) {
    words = "FAILED (the program stopped in exit)";
  } else if (status == STATUS_PROGRAM_FAULTED) {
    words = "FAILED (the program faulted)";
  } else if (console.setupFailed || (ended && !console.hasDigest)) {
    // Every way the program's thread ends before its digest line is a
    // set-up failure: "initTest failed", or the reply queue's.
    words = "FAILED (set-up failed)";
  } else if (console.errorLines != 0) {
    words = "FAILED (read errors)";
  } else if (!ended) {
    words = "FAILED (the runner failed)";
  } else if (!stringEqual(console.digest, expected)) {
    words = "FAILED (digest differs)";
  }
  if (words != nullptr) ++tally->failed;
  return words;
}

const Options* checkOptions = nullptr;

// --junit FILE under --check: one suite, a case for every image in the
// list's order, written as the verdicts are, and made whole at the end.
struct CheckJunit {
  bool open;
  OutputFile file;
  JunitWriter writer;
};
CheckJunit checkJunit;

void junitSink(void*, const char* bytes, size_t length) {
  outputFileWrite(&checkJunit.file, bytes, static_cast<uint32_t>(length));
}

// Opens --junit's file where the plan of the run's files puts it; false
// after one line.
bool openCheckJunit(const PlannedFile& planned) {
  checkJunit.open = false;
  char error[200];
  const bool opened =
      planned.placed
          ? outputFileOpenPlace(&checkJunit.file, platform, planned.path,
                                planned.place, error, sizeof error)
          : outputFileOpen(&checkJunit.file, platform, planned.path, error,
                           sizeof error);
  if (!opened) {
    runnerSayAboutFile("cannot write the JUnit file", planned.path, error);
    return false;
  }
  checkJunit.open = true;
  checkJunit.file.durable = false;
  junitBegin(&checkJunit.writer, OutputStream{junitSink, nullptr});
  junitBeginSuite(&checkJunit.writer, "dvdtest --check", nullptr);
  junitProperty(&checkJunit.writer, "runner", platform->name);
  junitProperty(&checkJunit.writer, "list", checkOptions->checkPath);
  return true;
}

// The image's case: passed, or failed with its verdict's words.
void junitVerdict(const char* path, const char* words) {
  if (!checkJunit.open) return;
  JunitCase testCase{};
  testCase.name = path;
  testCase.classname = "dvdtest.check";
  const bool unusable = words != nullptr && startsWith(words, "FAILED open");
  testCase.outcome = words == nullptr ? JunitOutcome::Passed
                     : unusable       ? JunitOutcome::Error
                                      : JunitOutcome::Failure;
  testCase.type = words == nullptr ? nullptr : "FAILED";
  testCase.message = words;
  junitCase(&checkJunit.writer, testCase);
}

// The end of the suite and the file made whole: false after one line.
bool closeCheckJunit() {
  if (!checkJunit.open) return true;
  checkJunit.open = false;
  junitEndSuite(&checkJunit.writer);
  junitEnd(&checkJunit.writer);
  char error[200];
  if (!outputFileCommit(&checkJunit.file, error, sizeof error)) {
    runnerSayAboutFile("cannot write the JUnit file", checkOptions->junitPath,
                       error);
    return false;
  }
  return true;
}

// The verdict of the window's first entry, as --quiet and --status let it
// be written.
void writeJudged(Pending& entry) {
  flushSaid(&entry);
  if (entry.unusable) {
    // The copy said why; this names the line of the list.
    char why[80];
    Text text = textOver(why, sizeof why);
    textPut(&text, "line ");
    textPutDecimal(&text, entry.line);
    textPut(&text, ": its disc image cannot be used");
    runnerSayAboutFile("check list", checkOptions->checkPath, why, 0);
  }
  junitVerdict(entry.path, entry.words);
  const CheckVerbosity verbosity = checkOptions->checkVerbosity;
  if (verbosity == CheckVerbosity::Status) return;
  if (entry.words == nullptr && verbosity == CheckVerbosity::Quiet) return;
  writeVerdict(entry.path, entry.words != nullptr ? entry.words : "OK");
}

// The end of a check: md5sum -c's warnings and status.
int finishCheck(const Tally& tally) {
  const CheckVerbosity verbosity = checkOptions->checkVerbosity;
  const uint32_t formatted = tally.entries;
  if (verbosity != CheckVerbosity::Status) {
    // As md5sum -c: a list with no entry at all says only that.
    if (tally.malformed != 0 && formatted != 0) {
      sayCount("WARNING: ", tally.malformed, " line is improperly formatted",
               " lines are improperly formatted");
    }
    if (tally.unreadable != 0) {
      sayCount("WARNING: ", tally.unreadable, " listed file could not be read",
               " listed files could not be read");
    }
    if (tally.failed != 0) {
      sayCount("WARNING: ", tally.failed, " computed checksum did NOT match",
               " computed checksums did NOT match");
    }
  }
  const bool noneVerified = formatted != 0 && formatted == tally.ignored;
  if (formatted == 0) {
    runnerSayAboutFile("check list", checkOptions->checkPath,
                       "no properly formatted checksum lines found", 0);
  } else if (noneVerified && verbosity != CheckVerbosity::Status) {
    runnerSayAboutFile("check list", checkOptions->checkPath,
                       "no file was verified", 0);
  }
  const bool failed = formatted == 0 || noneVerified || tally.unreadable != 0 ||
                      tally.failed != 0 ||
                      (checkOptions->checkStrict && tally.malformed != 0);
  return failed ? CHECK_FAILED : CHECK_OK;
}

// Linux's ENOENT: an image that is missing, for --ignore-missing.
constexpr int32_t NO_SUCH_FILE = 2;

}  // namespace

namespace {

// A check under way: the list's reader, what it has counted, and the
// command line each image's copy is made from.
struct CheckRun {
  CheckListReader reader;
  Tally tally;
  uint32_t jobs;  // images at a time
  bool listDone;
  int argc;
  const char* const* argv;
};
CheckRun checkRun;

// What every image's run would refuse is refused once, before any runs;
// the JUnit and trace files are opened and the list too. false with
// *status after one line.
bool prepareCheck(const Options& options, int* status) {
  static BadMap badMap;
  if (options.badMapPath != nullptr &&
      !runner::loadBadMap(options.badMapPath, &badMap)) {
    *status = STATUS_USAGE;
    return false;
  }
  outputError = 0;
  // The JUnit and trace files, where the plan of the run's files puts them
  // (the plan refused them already if one is the list).
  static RunFiles plan;
  if (options.junitPath != nullptr &&
      (!runFilesPlan(platform, options, &plan) ||
       !openCheckJunit(runFile(plan, RunFile::Junit)))) {
    *status = STATUS_USAGE;
    return false;
  }
  if (options.traceFilePath != nullptr) {
    const bool planned = runFilesPlan(platform, options, &plan);
    const PlannedFile& traceFile = runFile(plan, RunFile::TraceFile);
    if (!planned ||
        !runner::openTraceFile(options.traceFilePath,
                               traceFile.placed ? &traceFile.place : nullptr)) {
      *status = STATUS_USAGE;
      return false;
    }
  }
  if (!openList(options.checkPath)) {
    *status = CHECK_FAILED;
    return false;
  }
  return true;
}

enum class Started : uint8_t {
  Waiting,  // an image's copy runs, or its verdict is already known
  Skipped,  // a blank, malformed or ignored line: no entry
  ListEnd,
  InCopy,  // this is the copy: it runs the image
};

// The list's next line: its image started in a copy of its own.
Started startNextImage(const Options& options, int* childArgc,
                       const char* const** childArgv) {
  char* text = nullptr;
  size_t length = 0;
  const ListLine read = nextListLine(&text, &length);
  if (read == ListLine::End) return Started::ListEnd;
  CheckEntry entry{};
  char error[200];
  CheckListReader* reader = &checkRun.reader;
  const CheckLine line =
      read == ListLine::TooLong
          ? checkListTooLong(reader, error, sizeof error)
          : checkListLine(reader, text, length, &entry, error, sizeof error);
  if (line == CheckLine::Blank) return Started::Skipped;
  Tally& tally = checkRun.tally;
  if (line == CheckLine::Malformed) {
    ++tally.malformed;
    if (options.checkVerbosity == CheckVerbosity::Warn) {
      runnerSayAboutFile("check list", options.checkPath, error, 0);
    }
    return Started::Skipped;
  }
  ++tally.entries;
  FileInfo info{};
  if (options.checkIgnoreMissing &&
      platform->inspectPath(entry.path, &info) == -NO_SUCH_FILE) {
    ++tally.ignored;
    return Started::Skipped;
  }
  Pending& pending = windowAt(windowCount++);
  pending.running = false;
  pending.judged = true;
  pending.unusable = false;
  pending.words = nullptr;
  pending.saidLength = 0;
  pending.line = entry.line;
  Text pathText = textOver(pending.path, sizeof pending.path);
  textPut(&pathText, entry.path);
  for (size_t i = 0; i < sizeof pending.digest; ++i) {
    pending.digest[i] = entry.digest[i];
  }
  int n = 0;
  if (pathText.length != entry.pathLength ||
      !buildChildLine(checkRun.argc, checkRun.argv, entry.path, &n)) {
    runnerSayAboutFile("cannot open disc image", entry.path,
                       "the command line for it is too long", 0);
    ++tally.unreadable;
    pending.words = "FAILED open or read";
    return Started::Waiting;
  }
  if (options.traceFilePath != nullptr) traceImageHeader(entry.path);
  uint32_t copy = 0;
  const int32_t started = platform->startCopy(&copy);
  if (started == 0) {  // the copy: one run of its own, its lines named
    closeList();
    // The JUnit file is the checking runner's alone.
    if (checkJunit.open) {
      platform->close(checkJunit.file.fd);
      checkJunit.open = false;
    }
    runner::nameImageInLines(pending.path);
    *childArgc = n;
    *childArgv = childArguments;
    return Started::InCopy;
  }
  if (started < 0) {
    runnerSayAboutFile("cannot run the test on disc image", entry.path, nullptr,
                       -started);
    ++tally.failed;
    pending.words = "FAILED (the runner failed)";
    return Started::Waiting;
  }
  consoleLinesStart(&pending.console);
  copyEntry[copy] = &pending;
  pending.copy = copy;
  pending.running = true;
  pending.judged = false;
  return Started::Waiting;
}

// The verdicts known, in the list's order. At the first that cannot be
// written the check ends: no image more is started. false with *status
// then.
bool writeKnownVerdicts(int* status) {
  while (windowCount != 0 && windowAt(0).judged) {
    writeJudged(windowAt(0));
    windowStart = (windowStart + 1) % MAX_JOBS;
    --windowCount;
    // The next image's turn: what it said so far comes first.
    if (windowCount != 0) flushSaid(&windowAt(0));
    if (outputError != 0) {
      platform->stopCopies();
      closeList();
      if (checkJunit.open) outputFileAbandon(&checkJunit.file);
      checkJunit.open = false;
      *status = runner::standardOutputFailed(outputError);
      return false;
    }
  }
  return true;
}

// Waits for any copy to end: its image's verdict.
void awaitOneCopy() {
  uint32_t copy = 0;
  int32_t copyStatus = 0;
  const int32_t ended =
      platform->awaitCopy(takeOutput, nullptr, &copy, &copyStatus);
  if (ended <= 0) {
    // No copy to wait for, or waiting failed: every image still running
    // is the runner's failure.
    platform->stopCopies();
    for (uint32_t i = 0; i < windowCount; ++i) {
      Pending& pending = windowAt(i);
      if (!pending.running) continue;
      pending.running = false;
      pending.judged = true;
      pending.words = "FAILED (the runner failed)";
      ++checkRun.tally.failed;
    }
    return;
  }
  for (uint32_t i = 0; i < windowCount; ++i) {
    Pending& pending = windowAt(i);
    if (!pending.running || pending.copy != copy) continue;
    consoleLinesEnd(&pending.console);
    pending.running = false;
    pending.judged = true;
    pending.unusable = copyStatus == STATUS_USAGE;
    pending.words =
        judge(copyStatus, pending.console, pending.digest, &checkRun.tally);
    break;
  }
}

}  // namespace

bool runCheck(const RunnerPlatform* runnerPlatform, int argc,
              const char* const* argv, const Options& options, int* status,
              int* childArgc, const char* const** childArgv) {
  platform = runnerPlatform;
  checkOptions = &options;
  if (!prepareCheck(options, status)) return false;
  // Images at a time: -j's, else one a processor. A trace is one log of
  // every image in the list's order, so a traced check runs one at a time.
  uint32_t jobs = options.jobs != 0 ? options.jobs : platform->processorCount();
  if (jobs > MAX_JOBS) jobs = MAX_JOBS;
  if (jobs == 0 || options.trace) jobs = 1;
  checkRun = CheckRun{};
  checkRun.jobs = jobs;
  checkRun.argc = argc;
  checkRun.argv = argv;
  checkListBegin(&checkRun.reader, list.buffer, 0);
  windowStart = 0;
  windowCount = 0;
  for (;;) {
    // Start images until -j N of them wait for their verdicts.
    while (!checkRun.listDone && windowCount < jobs) {
      const Started started = startNextImage(options, childArgc, childArgv);
      if (started == Started::InCopy) return true;
      if (started == Started::ListEnd) checkRun.listDone = true;
    }
    if (!writeKnownVerdicts(status)) return false;
    if (windowCount == 0 && checkRun.listDone) break;
    if (windowCount < jobs && !checkRun.listDone) continue;
    awaitOneCopy();
  }
  if (list.error != 0) {
    runnerSayAboutFile("cannot read the check list", options.checkPath, nullptr,
                       list.error);
  }
  closeList();
  *status = finishCheck(checkRun.tally);
  if (list.error != 0) *status = CHECK_FAILED;
  if (!closeCheckJunit()) *status = outrankingStatus(*status, STATUS_USAGE);
  return false;
}

}  // namespace standin
