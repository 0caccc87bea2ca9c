// The plan of a run's files, made before the run from all of its options:
// every file it reads (the disc image, the bad map, the check list, the
// replayed report, a disc
// on standard input) and writes (the map, the report, the picture, the
// trace file, --write-disc's image), each with what it is now (for an
// input its device and inode; for an output the place its bytes go,
// file_place.h). An output that is the same file as an input, or as
// another output, is refused here with one line, before anything is
// opened for writing: nothing the run reads is ever overwritten, and no
// output is lost under another.
#ifndef STANDIN_CORE_FILES_RUN_FILES_H
#define STANDIN_CORE_FILES_RUN_FILES_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/platform.h"
#include "standin/core/files/file_place.h"
#include "standin/core/options/options.h"

namespace standin {

enum class RunFile : uint8_t {
  Disc,           // --disc FILE, or "-": standard input
  BadMap,         // --bad-map FILE
  CheckList,      // --check LIST
  Replayed,       // --replay REPORT
  Map,            // --map FILE
  Report,         // --report FILE
  Picture,        // --picture FILE
  TraceFile,      // --trace-file FILE
  WriteDisc,      // --write-disc FILE
  Junit,          // --junit FILE
  ExpectMap,      // --expect-map FILE
  ExpectConsole,  // --expect-console FILE
  Points,         // --points FILE (--sweep)
};
inline constexpr uint32_t RUN_FILE_KINDS = 13;

struct PlannedFile {
  const char* path;  // as given; null: not asked for
  // An input: whether it could be looked at, and what it is.
  bool known;
  FileInfo info;
  // An output: where its bytes go, or why they cannot go anywhere (said
  // when the output is opened, in the order the run opens its files).
  bool placed;
  OutputPlace place;
  char reason[200];
};

struct RunFiles {
  PlannedFile files[RUN_FILE_KINDS];
};

// Makes the plan of `options`' files. false after one line on standard
// error when an output is the same file as an input or as another output,
// or the trace file is standard output (where it would run into the
// program's console);
// the caller ends with status 2, having written nothing.
bool runFilesPlan(const RunnerPlatform* platform, const Options& options,
                  RunFiles* plan);

inline const PlannedFile& runFile(const RunFiles& plan, RunFile which) {
  return plan.files[static_cast<uint32_t>(which)];
}

// The option that names the file: "--map".
const char* runFileOption(RunFile which);

}  // namespace standin

#endif
