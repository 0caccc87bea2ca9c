/*
 * Writes up to three files from one sweep while it runs, all through one static record of what is
 * open. Preparation opens the files the plan names, begins their writers and installs the two
 * sweep hooks last; from then on a point goes straight to the open writers, while the end is only
 * stored. Finishing takes the hooks out, completes the files from the stored end and commits them
 * in turn, so a failed commit changes the status the next one starts from. A copy of the sweeping
 * process drops its share of the files instead.
 */
#include "standin/core/files/sweep_outputs.h"

#include "standin/core/base/protocol.h"
#include "standin/core/disc/disc.h"
#include "standin/core/files/output_file.h"
#include "standin/core/files/runner_disc.h"
#include "standin/core/record/sweep_report.h"
#include "standin/core/session/runner_lines.h"
#include "standin/core/session/say.h"
#include "standin/core/session/sweep.h"

#ifndef DVDTEST_VERSION
#error "DVDTEST_VERSION must be defined to the project's version"
#endif

namespace standin {
namespace {

// `open` decides whether `file` may be used: a file that was not asked for, failed to open or is
// already finished has it false, and the functions below then skip it.
struct SweepFile {
  bool open;
  OutputFile file;
  const char* what;  // "cannot write <what> 'FILE': ..."
};

// The writers' streams keep pointers to the SweepFile members, so this record must stay at one
// address from preparation to finish.
struct SweepOutputs {
  bool active;
  bool ended;  // sweepEndHook came
  SweepEnd end;
  SweepFile points;
  SweepFile report;
  SweepFile junit;
  Out pointsOut;
  Out reportOut;
  JunitWriter junitWriter;
};

SweepOutputs outputs;
// 64 hexadecimal digits and the terminator. The header points at this text, so it is kept outside
// sweepOutputsPrepare.
char discDigest[65];

// The sink of each file's writer: the SweepFile it writes.
void fileSink(void* file, const char* bytes, size_t length) {
  outputFileWrite(&static_cast<SweepFile*>(file)->file, bytes,
                  static_cast<uint32_t>(length));
}

void takePoint(const SweepPoint& point) {
  if (outputs.points.open) sweepPointsLine(&outputs.pointsOut, point);
  if (outputs.report.open) sweepReportPoint(&outputs.reportOut, point);
  if (outputs.junit.open) sweepJunitPoint(&outputs.junitWriter, point);
}

// Nothing is written yet: the report's end needs the status left by committing the other two
// files, which is known only in sweepOutputsFinish.
void takeEnd(const SweepEnd& end) {
  outputs.end = end;
  outputs.ended = true;
}

// A file without a path counts as success with `open` left false; false is returned only after the
// reason was said.
bool open(SweepFile* file, const RunnerPlatform* platform,
          const PlannedFile& planned, const char* what) {
  file->open = false;
  file->what = what;
  if (planned.path == nullptr) return true;
  char error[200];
  // An unplaced file is never opened, so `error` is unset for it and the plan's own reason is said
  // instead.
  if (!planned.placed ||
      !outputFileOpenPlace(&file->file, platform, planned.path, planned.place,
                           error, sizeof error)) {
    runnerSayAboutFile(what, planned.path,
                       planned.placed ? error : planned.reason);
    return false;
  }
  // Remade by sweeping again: put in place whole, not flushed to the disk.
  file->file.durable = false;
  file->open = true;
  return true;
}

void abandon(SweepFile* file) {
  if (file->open) outputFileAbandon(&file->file);
  file->open = false;
}

// Commits one file: the status with its failure counted in, as a run's
// outputs count theirs (run_outputs.h).
int commit(SweepFile* file, int status) {
  if (!file->open) return status;
  // Cleared before the outcome is known: whether the commit works or fails, no later abandon
  // touches this file again.
  file->open = false;
  if (outputFileReaderGone(&file->file)) {
    outputFileAbandon(&file->file);
    return outrankingStatus(status, STATUS_READER_GONE);
  }
  char error[200];
  if (!outputFileCommit(&file->file, error, sizeof error)) {
    runnerSayAboutFile(file->what, file->file.path, error);
    // As a points file that cannot be written: the sweep's 11 says less.
    return status == STATUS_SWEEP_FOUND
               ? STATUS_USAGE
               : outrankingStatus(status, STATUS_USAGE);
  }
  return status;
}

// At most one of the sweep's files on standard output: false after a line.
bool oneOnStandardOutput(const RunFiles& plan) {
  // The order decides the wording. With the points and the JUnit file both on standard output, the
  // line names the JUnit option first and the points option as the one already there.
  static constexpr RunFile FILES[3] = {RunFile::Points, RunFile::Report,
                                       RunFile::Junit};
  RunFile first = RunFile::Points;
  bool seen = false;
  for (RunFile which : FILES) {
    const PlannedFile& file = runFile(plan, which);
    // Files that could not be placed are passed over here; open() reports them with their reason.
    if (file.path == nullptr || !file.placed ||
        file.place.way != OutputWay::StandardOutput) {
      continue;
    }
    if (seen) {
      runner::Line line;
      runner::startSaying(&line);
      runner::linePut(&line, runFileOption(which));
      runner::linePut(&line, " ");
      runner::linePutQuoted(&line, file.path);
      runner::linePut(&line, " is standard output, and so is ");
      runner::linePut(&line, runFileOption(first));
      runner::linePut(&line, " ");
      runner::linePutQuoted(&line, runFile(plan, first).path);
      runner::linePut(&line, "; a sweep writes one of its files there at most");
      runner::endLine(&line);
      return false;
    }
    seen = true;
    first = which;
  }
  return true;
}

}  // namespace

bool sweepOutputsPrepare(const RunnerPlatform* platform, const Options& options,
                         const RunFiles& plan, int argc,
                         const char* const* argv) {
  // Reset ahead of the first return, so that sweepOutputsFinish after a refused or empty
  // preparation just hands back its status.
  outputs.active = false;
  outputs.ended = false;
  outputs.points.open = false;
  outputs.report.open = false;
  outputs.junit.open = false;
  if (!oneOnStandardOutput(plan)) return false;
  if (options.pointsPath == nullptr && options.reportPath == nullptr &&
      options.junitPath == nullptr) {
    return true;
  }
  SweepHeader header{};
  header.runner = platform->name;
  header.version = DVDTEST_VERSION;
  header.arguments = argv + 1;
  // The program's name is left out. An argc of 0 gives a count of 0, so `arguments` is then not to
  // be read.
  header.argumentCount = argc > 1 ? static_cast<uint32_t>(argc - 1) : 0;
  header.discPath = options.discPath;
  header.discSize = BUILTIN_DISC_SIZE;
  header.kinds = options.sweepKinds;
  // The disc's size and digest, for the report, as the run's report gives
  // them.
  if (options.reportPath != nullptr) {
    if (options.discPath != nullptr &&
        !runner::openDiscImage(options.discPath, &header.discSize)) {
      return false;
    }
    // A digest that cannot be computed does not stop the sweep: discSha256 keeps its initial
    // value.
    if (runner::discSha256(options.discPath == nullptr, header.discSize,
                           discDigest)) {
      header.discSha256 = discDigest;
    }
    if (options.discPath != nullptr) runner::closeDiscImage();
  }
  // The first failure stops the chain. The report is opened last, so if it fails it is not open
  // itself and only the other two need abandoning; abandon skips those never reached.
  if (!open(&outputs.points, platform, runFile(plan, RunFile::Points),
            "cannot write the points") ||
      !open(&outputs.junit, platform, runFile(plan, RunFile::Junit),
            "cannot write the JUnit file") ||
      !open(&outputs.report, platform, runFile(plan, RunFile::Report),
            "cannot write the report")) {
    abandon(&outputs.points);
    abandon(&outputs.junit);
    return false;
  }
  if (outputs.points.open) {
    outBegin(&outputs.pointsOut, OutputStream{fileSink, &outputs.points});
  }
  if (outputs.report.open) {
    outBegin(&outputs.reportOut, OutputStream{fileSink, &outputs.report});
    sweepReportBegin(&outputs.reportOut, header);
  }
  if (outputs.junit.open) {
    sweepJunitBegin(&outputs.junitWriter,
                    OutputStream{fileSink, &outputs.junit}, header);
  }
  outputs.active = true;
  sweepPointHook = takePoint;
  sweepEndHook = takeEnd;
  return true;
}

void sweepOutputsInCopy() {
  if (!outputs.active) return;
  outputs.active = false;
  sweepPointHook = nullptr;
  sweepEndHook = nullptr;
  // The sweeping runner's files: closed here, their temporary names left
  // for it to commit.
  SweepFile* const files[3] = {&outputs.points, &outputs.report,
                               &outputs.junit};
  for (SweepFile* file : files) {
    file->file.named = false;
    abandon(file);
  }
}

int sweepOutputsFinish(int status) {
  if (!outputs.active) return status;
  outputs.active = false;
  sweepPointHook = nullptr;
  sweepEndHook = nullptr;
  // No end arrived, so the files would be incomplete: all are given up and the status passes
  // through unchanged.
  if (!outputs.ended) {
    abandon(&outputs.points);
    abandon(&outputs.junit);
    abandon(&outputs.report);
    return status;
  }
  // The points and the JUnit file first: the report states the status
  // their writing left.
  if (outputs.points.open) outFlush(&outputs.pointsOut);
  // The status is threaded through the commits. If it was STATUS_SWEEP_FOUND and the points cannot
  // be committed, it becomes STATUS_USAGE, and that is what the report then states. A failure to
  // commit the report itself shows only in the returned value.
  status = commit(&outputs.points, status);
  if (outputs.junit.open) sweepJunitEnd(&outputs.junitWriter, outputs.end);
  status = commit(&outputs.junit, status);
  if (outputs.report.open) {
    sweepReportEnd(&outputs.reportOut, outputs.end, status);
  }
  return commit(&outputs.report, status);
}

}  // namespace standin
