#include "standin/core/files/run_outputs.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/block_log.h"
#include "standin/core/files/output_file.h"
#include "standin/core/record/mapfile.h"
#include "standin/core/record/picture_svg.h"
#include "standin/core/record/report_json.h"
#include "standin/core/session/runner.h"

#ifndef DVDTEST_VERSION
#error "DVDTEST_VERSION must be defined to the project's version"
#endif

namespace standin {
namespace {

enum OutputKind : uint32_t { MAP, REPORT, PICTURE, OUTPUT_KINDS };

constexpr const char* OUTPUT_WHAT[OUTPUT_KINDS] = {"cannot write the block map",
                                                   "cannot write the report",
                                                   "cannot write the picture"};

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
  Output outputs[OUTPUT_KINDS];
  ConsoleFacts facts;
};

// The run's output files and what the console told of the run.
RunOutputs runOutputs;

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

void writeOne(OutputKind kind, const RunRecord& run, OutputStream stream) {
  switch (kind) {
    case MAP:
      writeMapfile(run, stream);
      break;
    case REPORT:
      writeReportJson(run, stream);
      break;
    case PICTURE:
      writePictureSvg(run, stream);
      break;
    case OUTPUT_KINDS:
      break;
  }
}

}  // namespace

const char* exitStatusMeaning(int status) {
  switch (status) {
    case STATUS_THREAD_ENDED:
      return "the program's thread ended";
    case STATUS_MD5_MISMATCH:
      return "the digest line is missing or differs from --expect-md5";
    case STATUS_USAGE:
      return "an output file could not be written";
    case STATUS_STOPPED_IN_EXIT:
      return "the program stopped in exit";
    case STATUS_HUNG:
      return "the program hung and the runner stopped it";
    case STATUS_ERRORS_SHOWN:
      return "the console showed a set-up failure or a drive error line";
    default:
      return "the runner failed";
  }
}

bool runOutputsPrepare(const RunnerPlatform* platform, const Options* options,
                       const char* discPath, uint64_t discSize) {
  runOutputs.platform = platform;
  runOutputs.active = options != nullptr;
  runOutputs.failOnErrors = options != nullptr && options->failOnErrors;
  runOutputs.discPath = discPath;
  runOutputs.discSize = discSize;
  runOutputs.expectedDigest =
      options != nullptr && options->expectMd5 ? options->expectedMd5 : nullptr;
  consoleLinesStart(&runOutputs.facts);
  const char* paths[OUTPUT_KINDS] = {nullptr, nullptr, nullptr};
  if (options != nullptr) {
    paths[MAP] = options->mapPath;
    paths[REPORT] = options->reportPath;
    paths[PICTURE] = options->picturePath;
  }
  for (uint32_t i = 0; i < OUTPUT_KINDS; ++i)
    runOutputs.outputs[i].path = nullptr;
  for (uint32_t i = 0; i < OUTPUT_KINDS; ++i) {
    if (paths[i] == nullptr) continue;
    char error[200];
    if (!outputFileOpen(&runOutputs.outputs[i].file, platform, paths[i], error,
                        sizeof error)) {
      runnerSayAboutFile(OUTPUT_WHAT[i], paths[i], error);
      runOutputsAbort();
      return false;
    }
    // A run's files are remade by running again: they are renamed into
    // place whole but not flushed to the disk first, which would cost the
    // run more than writing them.
    runOutputs.outputs[i].file.durable = false;
    runOutputs.outputs[i].path = paths[i];
  }
  return true;
}

void runOutputsAbort() {
  for (Output& output : runOutputs.outputs) {
    if (output.path != nullptr) outputFileAbort(&output.file);
    output.path = nullptr;
  }
  runOutputs.active = false;
}

void runOutputsConsole(const char* text, size_t length) {
  consoleLinesFeed(&runOutputs.facts, text, length);
}

const ConsoleFacts& runOutputsFacts() { return runOutputs.facts; }

int runOutputsFinish(int status) {
  if (!runOutputs.active) return status;
  runOutputs.active = false;
  consoleLinesEnd(&runOutputs.facts);
  // A stop in exit and a hang say more about the run than its console.
  if (runOutputs.failOnErrors && consoleShowsErrors(runOutputs.facts) &&
      (status == STATUS_THREAD_ENDED || status == STATUS_MD5_MISMATCH)) {
    status = STATUS_ERRORS_SHOWN;
  }

  RunRecord run{};
  run.runner = runOutputs.platform->name;
  run.version = DVDTEST_VERSION;
  run.discPath = runOutputs.discPath;
  run.discSize = runOutputs.discSize;
  for (uint32_t i = 0; i < IDENTITY_LINES; ++i) {
    run.identityLines[i] = runOutputs.facts.hasIdentity[i]
                               ? runOutputs.facts.identity[i]
                               : nullptr;
  }
  run.blocks = blockRecords(&run.blockCount);
  run.digest = runOutputs.facts.hasDigest ? runOutputs.facts.digest : nullptr;
  run.expectedDigest = runOutputs.expectedDigest;
  run.exitStatus = status;
  run.statusMeaning = exitStatusMeaning(status);

  bool failed = false;
  for (uint32_t i = 0; i < OUTPUT_KINDS; ++i) {
    Output& output = runOutputs.outputs[i];
    if (output.path == nullptr) continue;
    writeOne(static_cast<OutputKind>(i), run, OutputStream{sink, &output.file});
    flushGathered(&output.file);
    char error[200];
    if (!outputFileCommit(&output.file, error, sizeof error)) {
      runnerSayAboutFile(OUTPUT_WHAT[i], output.path, error);
      failed = true;
    }
    output.path = nullptr;
  }
  // A file asked for and not written is a failed run unless the run was
  // stopped, which says more.
  if (failed && status != STATUS_STOPPED_IN_EXIT && status != STATUS_HUNG) {
    status = STATUS_USAGE;
  }
  return status;
}

}  // namespace standin
