#include "standin/core/session/check_run.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/files/run_files.h"
#include "standin/core/files/runner_disc.h"
#include "standin/core/options/check_list.h"
#include "standin/core/record/console_lines.h"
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

char listText[MAX_CHECK_LIST_BYTES + 1];
ConsoleFacts childConsole;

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

void takeOutput(void*, const char* bytes, size_t length) {
  consoleLinesFeed(&childConsole, bytes, length);
}

// Whether `argument` names the option `name`, which takes a value; `width`
// the arguments it takes (the parser took the line, so a value follows).
bool namesOptionWithValue(const char* argument, const char* name, int* width) {
  const size_t length = stringLength(name);
  if (!startsWith(argument, name)) return false;
  if (argument[length] == '=') {
    *width = 1;
    return true;
  }
  if (argument[length] != '\0') return false;
  *width = 2;
  return true;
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
    int width = 0;
    const char* argument = argv[i];
    if (namesOptionWithValue(argv[i], "--check", &width)) {
      i += width - 1;
      continue;
    }
    if (namesOptionWithValue(argv[i], "--trace-file", &width)) {
      i += width - 1;
      argument = "--trace";
    }
    if (n == MAX_CHILD_ARGUMENTS) return false;
    childArguments[n++] = argument;
  }
  childArguments[n] = nullptr;
  *childArgc = n;
  return true;
}

// Reads the whole list into listText; false after one line.
bool readList(const char* path, size_t* length) {
  const int32_t fd = platform->openForReading(path);
  if (fd < 0) {
    runnerSayAboutFile("cannot read the check list", path, nullptr, -fd);
    return false;
  }
  FileInfo info{};
  const int32_t inspected = platform->inspect(fd, &info);
  const char* why = nullptr;
  int32_t error = inspected < 0 ? -inspected : 0;
  if (error == 0 && info.kind != FileKind::Regular) {
    why = "it is not a regular file";
  } else if (error == 0 && info.size > MAX_CHECK_LIST_BYTES) {
    why = "it is larger than 64 KiB";
  }
  size_t got = 0;
  while (why == nullptr && error == 0 && got < info.size) {
    const int32_t n = platform->readAt(fd, got, listText + got,
                                       static_cast<uint32_t>(info.size - got));
    if (n < 0) error = -n;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  platform->close(fd);
  if (why != nullptr || error != 0) {
    runnerSayAboutFile("cannot read the check list", path, why, error);
    return false;
  }
  *length = got;
  return true;
}

struct Tally {
  uint32_t entries;
  uint32_t malformed;
  uint32_t unreadable;
  uint32_t failed;
};

// The verdict on one image from how its copy ended and what its console
// showed; null for a match. Counts into the tally.
const char* judge(int32_t status, const char* expected, Tally* tally) {
  if (status == STATUS_USAGE) {
    ++tally->unreadable;
    return "FAILED open or read";
  }
  const char* words = nullptr;
  if (status == STATUS_HUNG) {
    words = "FAILED (the program hung)";
  } else if (status == STATUS_STOPPED_IN_EXIT) {
    words = "FAILED (the program stopped in exit)";
  } else if (childConsole.setupFailed) {
    words = "FAILED (set-up failed)";
  } else if (childConsole.errorLines != 0) {
    words = "FAILED (read errors)";
  } else if (status != STATUS_THREAD_ENDED && status != STATUS_ERRORS_SHOWN) {
    words = "FAILED (the runner failed)";
  } else if (!childConsole.hasDigest ||
             !stringEqual(childConsole.digest, expected)) {
    words = "FAILED (digest differs)";
  }
  if (words != nullptr) ++tally->failed;
  return words;
}

}  // namespace

bool runCheck(const RunnerPlatform* runnerPlatform, int argc,
              const char* const* argv, const Options& options, int* status,
              int* childArgc, const char* const** childArgv) {
  platform = runnerPlatform;
  // What every image's run would refuse is refused once, before any runs.
  static BadMap badMap;
  if (options.badMapPath != nullptr &&
      !runner::loadBadMap(options.badMapPath, &badMap)) {
    *status = STATUS_USAGE;
    return false;
  }
  outputError = 0;
  size_t length = 0;
  if (!readList(options.checkPath, &length)) {
    *status = CHECK_FAILED;
    return false;
  }
  // The trace file every image's trace goes into, where the plan of the
  // run's files puts it (the plan refused it already if it is the list).
  static RunFiles plan;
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
  CheckListReader reader;
  checkListBegin(&reader, listText, length);
  Tally tally{};
  for (;;) {
    CheckEntry entry;
    char error[200];
    const CheckLine line = checkListNext(&reader, &entry, error, sizeof error);
    if (line == CheckLine::End) break;
    if (line == CheckLine::Malformed) {
      ++tally.malformed;
      runnerSayAboutFile("check list", options.checkPath, error, 0);
      continue;
    }
    ++tally.entries;
    int n = 0;
    if (!buildChildLine(argc, argv, entry.path, &n)) {
      runnerSayAboutFile("cannot open disc image", entry.path,
                         "the command line for it is too long", 0);
      ++tally.unreadable;
      writeVerdict(entry.path, "FAILED open or read");
      continue;
    }
    if (options.traceFilePath != nullptr) traceImageHeader(entry.path);
    consoleLinesStart(&childConsole);
    int32_t childStatus = 0;
    const int32_t started =
        platform->runCopy(takeOutput, nullptr, &childStatus);
    if (started == 0) {  // the copy: one run of its own
      *childArgc = n;
      *childArgv = childArguments;
      return true;
    }
    if (started < 0) {
      runnerSayAboutFile("cannot run the test on disc image", entry.path,
                         nullptr, -started);
      ++tally.failed;
      writeVerdict(entry.path, "FAILED (the runner failed)");
      continue;
    }
    consoleLinesEnd(&childConsole);
    const char* words = judge(childStatus, entry.digest, &tally);
    if (childStatus == STATUS_USAGE) {
      // The copy said why; this names the line of the list.
      char why[80];
      Text text = textOver(why, sizeof why);
      textPut(&text, "line ");
      textPutDecimal(&text, entry.line);
      textPut(&text, ": its disc image cannot be used");
      runnerSayAboutFile("check list", options.checkPath, why, 0);
    }
    writeVerdict(entry.path, words != nullptr ? words : "OK");
  }
  // As md5sum -c: a list with no entry at all says only that.
  if (tally.malformed != 0 && tally.entries != 0) {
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
  if (tally.entries == 0) {
    runnerSayAboutFile("check list", options.checkPath,
                       "no properly formatted checksum lines found", 0);
  }
  *status = tally.entries == 0 || tally.unreadable != 0 || tally.failed != 0
                ? CHECK_FAILED
                : CHECK_OK;
  // As md5sum: verdicts that did not reach standard output fail the check;
  // a reader that went away needs no words.
  if (outputError != 0) {
    if (outputError != runner::BROKEN_PIPE) {
      runner::Line line;
      runner::startSaying(&line);
      runner::linePut(&line, "cannot write standard output: ");
      runner::linePutError(&line, outputError);
      runner::endLine(&line);
    }
    *status = CHECK_FAILED;
  }
  return false;
}

}  // namespace standin
