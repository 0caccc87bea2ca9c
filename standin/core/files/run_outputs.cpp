#include "standin/core/files/run_outputs.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/statuses.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/block_log.h"
#include "standin/core/faults/disc_faults.h"
#include "standin/core/files/output_file.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/record/block_counts.h"
#include "standin/core/record/expected_console.h"
#include "standin/core/record/junit.h"
#include "standin/core/record/mapfile.h"
#include "standin/core/record/picture_svg.h"
#include "standin/core/record/report_json.h"
#include "standin/core/record/stack_use.h"
#include "standin/core/session/say.h"

#ifndef DVDTEST_VERSION
#error "DVDTEST_VERSION must be defined to the project's version"
#endif

namespace standin {

const OutputFormat OUTPUT_FORMATS[] = {
    {"cannot write the block map", writeMapfile, RunFile::Map, false},
    {"cannot write the report", writeReportJson, RunFile::Report, true},
    {"cannot write the picture", writePictureSvg, RunFile::Picture, false},
    {"cannot write the JUnit file", writeJunit, RunFile::Junit, true},
};

namespace {

constexpr uint32_t FORMATS = sizeof OUTPUT_FORMATS / sizeof OUTPUT_FORMATS[0];

}  // namespace

const uint32_t OUTPUT_FORMAT_COUNT = FORMATS;

namespace {

struct Output {
  const char* path;  // null: not asked for
  OutputFile file;
};

struct RunOutputs {
  const RunnerPlatform* platform;
  bool active;  // a run of the command line, not a test's
  bool failOnErrors;
  const char* discPath;
  uint64_t discSize;
  const char* expectedDigest;
  Output outputs[FORMATS];
  ConsoleFacts facts;
  const char* faultKind;  // runOutputsNoteFault's, or null
  const char* faultPc;
  const FaultPlan* faults;  // the plan as given, or null
  bool seedUsed;
  uint64_t seed;
  bool slowGiven;
  uint32_t slowMs;
  // Thresholds of the judgement (--max-errors, --max-slow).
  bool maxErrorsGiven;
  bool maxSlowGiven;
  uint32_t maxErrors;
  uint32_t maxSlow;
  // Expected outcomes (--expect-map, --expect-console), or null.
  const ExpectedMap* expectedMap;
  const char* expectedMapPath;
  const char* expectedConsolePath;
  ExpectedConsole expectedConsole;
  RunCapsule capsule;
  int (*judge)(const RunRecord& run, int status);
};

RunOutputs runOutputs;
bool firedFaults[MAX_PLAN_FAULTS];

// The writers' bytes gathered into large writes: their own buffers hold
// 512 bytes, and a write of the system each time would cost the run more
// than the formatting. One file is written at a time.
char gathered[64 * 1024];
size_t gatheredLength = 0;

void flushGathered(OutputFile* file) {
  if (gatheredLength != 0) {
    outputFileWrite(file, gathered, static_cast<uint32_t>(gatheredLength));
  }
  gatheredLength = 0;  // a failed write is kept in the file
}

void sink(void* context, const char* bytes, size_t length) {
  OutputFile* file = static_cast<OutputFile*>(context);
  while (length > 0) {
    if (gatheredLength == sizeof gathered) flushGathered(file);
    size_t n = sizeof gathered - gatheredLength;
    if (n > length) n = length;
    for (size_t i = 0; i < n; ++i) gathered[gatheredLength + i] = bytes[i];
    gatheredLength += n;
    bytes += n;
    length -= n;
  }
}

// Writes and commits one output: the status with its failure counted in.
// A stream whose reader went away ends the run quietly, as standard
// output's does; any other failure is said, and is status 2 unless the
// way the run ended says more.
int writeOutput(uint32_t i, const RunRecord& run, int status) {
  Output& output = runOutputs.outputs[i];
  if (output.path == nullptr) return status;
  output.path = nullptr;
  OUTPUT_FORMATS[i].write(run, OutputStream{sink, &output.file});
  flushGathered(&output.file);
  if (outputFileReaderGone(&output.file)) {
    outputFileAbandon(&output.file);
    return outrankingStatus(status, STATUS_READER_GONE);
  }
  char error[200];
  if (!outputFileCommit(&output.file, error, sizeof error)) {
    runnerSayAboutFile(OUTPUT_FORMATS[i].what, runOutputs.outputs[i].file.path,
                       error);
    return outrankingStatus(status, STATUS_USAGE);
  }
  return status;
}

// "dvdtest: N reads failed, more than --max-errors M": a threshold passed.
void sayPassed(uint32_t count, const char* what, const char* option,
               uint32_t most) {
  char buffer[160];
  Text text = textOver(buffer, sizeof buffer);
  textPutDecimal(&text, count);
  textPut(&text, count == 1 ? " read " : " reads ");
  textPut(&text, what);
  textPut(&text, ", more than ");
  textPut(&text, option);
  textPutChar(&text, ' ');
  textPutDecimal(&text, most);
  runnerSay(buffer);
}

// --expect-map and --expect-console: whether the run gave what they
// expect, each difference said in one line.
bool expectationsMet(const RunRecord& run) {
  bool met = true;
  MapDifference difference{};
  if (runOutputs.expectedMap != nullptr &&
      expectedMapDiffers(run, *runOutputs.expectedMap, &difference)) {
    char buffer[200];
    Text text = textOver(buffer, sizeof buffer);
    textPut(&text, "the blocks at ");
    textPutHex(&text, difference.start, 1);
    textPutChar(&text, '-');
    textPutHex(&text, difference.end, 1);
    textPut(&text, " are '");
    textPutChar(&text, difference.got);
    textPut(&text, "' where --expect-map has '");
    textPutChar(&text, difference.expected);
    textPut(&text, "'");
    runnerSayAboutFile("the run differs from the expected map",
                       runOutputs.expectedMapPath, buffer);
    met = false;
  }
  if (runOutputs.expectedConsolePath != nullptr) {
    static char buffer[512];
    Text text = textOver(buffer, sizeof buffer);
    if (!expectedConsoleEnd(&runOutputs.expectedConsole, &text)) {
      runnerSayAboutFile("the console differs from the expected console",
                         runOutputs.expectedConsolePath, buffer);
      met = false;
    }
  }
  return met;
}

// --max-errors and --max-slow: whether the run's reads passed a threshold,
// each said in one line.
bool thresholdsPassed(const RunRecord& run) {
  const BlockCounts counts = countBlocks(run);
  const uint32_t failed = counts.total - counts.ok;
  bool passed = false;
  if (runOutputs.maxErrorsGiven && failed > runOutputs.maxErrors) {
    sayPassed(failed, "failed", "--max-errors", runOutputs.maxErrors);
    passed = true;
  }
  if (runOutputs.maxSlowGiven && counts.slow > runOutputs.maxSlow) {
    sayPassed(counts.slow, "slower than --slow-ms", "--max-slow",
              runOutputs.maxSlow);
    passed = true;
  }
  return passed;
}

}  // namespace

const char* exitStatusMeaning(int status) { return statusWords(status); }

void runOutputsExpect(const ExpectedMap* map, const char* mapPath,
                      const char* consoleText, size_t consoleLength,
                      const char* consolePath) {
  runOutputs.expectedMap = map;
  runOutputs.expectedMapPath = mapPath;
  runOutputs.expectedConsolePath = consolePath;
  if (consolePath != nullptr) {
    expectedConsoleStart(&runOutputs.expectedConsole, consoleText,
                         consoleLength);
  }
}

void runOutputsNoteSeed(uint64_t seed, bool used) {
  runOutputs.seed = seed;
  runOutputs.seedUsed = used;
}

void runOutputsNoteFault(const char* kind, const char* pcSymbol) {
  runOutputs.faultKind = kind;
  runOutputs.faultPc = pcSymbol;
}

bool runOutputsPrepare(const RunnerPlatform* platform, const Options* options,
                       const RunFiles* plan, const char* discPath,
                       uint64_t discSize) {
  runOutputs.platform = platform;
  runOutputs.active = options != nullptr;
  runOutputs.failOnErrors = options != nullptr && options->failOnErrors;
  runOutputs.discPath = discPath;
  runOutputs.discSize = discSize;
  runOutputs.expectedDigest =
      options != nullptr && options->expectMd5 ? options->expectedMd5 : nullptr;
  consoleLinesStart(&runOutputs.facts);
  runOutputs.faultKind = nullptr;
  runOutputs.faultPc = nullptr;
  runOutputs.faults = options != nullptr ? &options->faults : nullptr;
  runOutputs.seedUsed = false;
  runOutputs.seed = 0;
  runOutputs.slowGiven = options != nullptr && options->slowMsGiven;
  runOutputs.slowMs = options != nullptr ? options->slowMs : 0;
  runOutputs.maxErrorsGiven = options != nullptr && options->maxErrorsGiven;
  runOutputs.maxSlowGiven = options != nullptr && options->maxSlowGiven;
  runOutputs.maxErrors = options != nullptr ? options->maxErrors : 0;
  runOutputs.maxSlow = options != nullptr ? options->maxSlow : 0;
  runOutputs.expectedMap = nullptr;
  runOutputs.expectedMapPath = nullptr;
  runOutputs.expectedConsolePath = nullptr;
  runOutputs.capsule = RunCapsule{};
  runOutputs.judge = nullptr;
  for (Output& output : runOutputs.outputs) output.path = nullptr;
  if (options == nullptr || plan == nullptr) return true;
  for (uint32_t i = 0; i < FORMATS; ++i) {
    const OutputFormat& format = OUTPUT_FORMATS[i];
    const PlannedFile& planned = runFile(*plan, format.file);
    if (planned.path == nullptr) continue;
    char error[200];
    const bool opened =
        planned.placed &&
        outputFileOpenPlace(&runOutputs.outputs[i].file, platform, planned.path,
                            planned.place, error, sizeof error);
    if (!opened) {
      runnerSayAboutFile(format.what, planned.path,
                         planned.placed ? error : planned.reason);
      runOutputsAbort();
      return false;
    }
    // A run's files are remade by running again: they are put in place
    // whole but not flushed to the disk first, which would cost the run
    // more than writing them.
    runOutputs.outputs[i].file.durable = false;
    runOutputs.outputs[i].path = planned.path;
  }
  return true;
}

void runOutputsCapsule(const RunCapsule& capsule) {
  runOutputs.capsule = capsule;
}

void runOutputsJudge(int (*judge)(const RunRecord& run, int status)) {
  runOutputs.judge = judge;
}

void runOutputsAbort() {
  for (Output& output : runOutputs.outputs) {
    if (output.path != nullptr) outputFileAbandon(&output.file);
    output.path = nullptr;
  }
  runOutputs.active = false;
}

void runOutputsConsole(const char* text, size_t length) {
  consoleLinesFeed(&runOutputs.facts, text, length);
  if (runOutputs.expectedConsolePath != nullptr) {
    expectedConsoleFeed(&runOutputs.expectedConsole, text, length);
  }
}

int runOutputsFinish(int status) {
  if (!runOutputs.active) return status;
  runOutputs.active = false;
  consoleLinesEnd(&runOutputs.facts);

  RunRecord run{};
  run.runner = runOutputs.platform->name;
  run.version = DVDTEST_VERSION;
  run.discPath = runOutputs.discPath;
  run.discSize = runOutputs.discSize;
  const ConsoleFacts& facts = runOutputs.facts;
  for (uint32_t i = 0; i < IDENTITY_LINES; ++i) {
    run.identityLines[i] = facts.hasIdentity[i] ? facts.identity[i] : nullptr;
  }
  run.blocks = blockRecords(&run.blockCount);
  run.digest = facts.hasDigest ? facts.digest : nullptr;
  run.expectedDigest = runOutputs.expectedDigest;
  // The stack is scanned only for a file that records it: the scan reads
  // in every page of it the program never touched (--check's copies, one
  // image a process, write no file).
  bool written = false;
  for (const Output& output : runOutputs.outputs) {
    written = written || output.path != nullptr;
  }
  run.stackSize = stackSize();
  run.stackUsed = written ? stackHighWater() : 0;
  run.stackExact = stackHighWaterExact();
  run.faults = runOutputs.faults;
  run.seedUsed = runOutputs.seedUsed;
  run.seed = runOutputs.seed;
  run.slowGiven = runOutputs.slowGiven;
  run.slowMs = runOutputs.slowMs;

  // A stop in exit and a hang say more about the run than its console and
  // its reads.
  if (status == STATUS_THREAD_ENDED || status == STATUS_MD5_MISMATCH) {
    if (!expectationsMet(run)) status = STATUS_MD5_MISMATCH;
    const bool passed = thresholdsPassed(run);
    if (passed ||
        (runOutputs.failOnErrors && consoleShowsErrors(runOutputs.facts))) {
      status = STATUS_ERRORS_SHOWN;
    }
  }
  run.capsule = runOutputs.capsule;
  // A fault fired when either drive answered with it: the kernel's model
  // drive and the run's drive keep their flags by the plan's index.
  if (const FaultPlan* plan = run.capsule.plan) {
    const FaultState* kernelPlan = kernelFaults();
    for (uint32_t i = 0; i < plan->count; ++i) {
      firedFaults[i] = kernelPlan->fired[i] || discFaultFired(i);
    }
    run.capsule.fired = firedFaults;
  }

  // First the files that do not state the status, then those that do,
  // with the status their writing left.
  for (uint32_t i = 0; i < FORMATS; ++i) {
    if (!OUTPUT_FORMATS[i].statesStatus) status = writeOutput(i, run, status);
  }
  if (runOutputs.judge != nullptr) status = runOutputs.judge(run, status);
  run.exitStatus = status;
  run.statusMeaning = exitStatusMeaning(status);
  run.faultKind = runOutputs.faultKind;
  run.faultPc = runOutputs.faultPc;
  for (uint32_t i = 0; i < FORMATS; ++i) {
    if (OUTPUT_FORMATS[i].statesStatus) status = writeOutput(i, run, status);
  }
  return status;
}

}  // namespace standin
