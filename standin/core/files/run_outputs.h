// What the runner keeps of a run for its output files and its statuses:
// the program's console as lines (console_lines.h), and at the end, with
// the record of every read command (block_log.h), the files --map, --report,
// --picture and --junit ask for, and --fail-on-errors' status. Written once,
// freestanding, so that dvdtest and dvdtest-emu write the same bytes.
//
// The files are checked before the program runs: each is opened where the
// run's plan puts it (run_files.h; a file without a name in the target's
// folder, output_file.h), and only at the end of the run, when the whole
// of it has been written, given the target's name. A run that never ends
// leaves no file and no temporary one behind. The report, which states the
// run's exit status, is written last, when the others have been written
// and the status is final; when it cannot be written there is none.
#ifndef STANDIN_CORE_FILES_RUN_OUTPUTS_H
#define STANDIN_CORE_FILES_RUN_OUTPUTS_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/out.h"
#include "standin/core/base/platform.h"
#include "standin/core/files/run_files.h"
#include "standin/core/options/options.h"
#include "standin/core/record/console_lines.h"
#include "standin/core/record/mapfile.h"
#include "standin/core/record/run_record.h"

namespace standin {

// The run's output formats, one row each. A new format is a row here and
// a writer of its own (standin/core/record).
struct OutputFormat {
  const char* what;  // "cannot write <what> 'FILE': ..."
  void (*write)(const RunRecord& run, OutputStream out);
  RunFile file;       // its option and its place in the run's plan
  bool statesStatus;  // written last, with the run's final status
};

extern const OutputFormat OUTPUT_FORMATS[];
extern const uint32_t OUTPUT_FORMAT_COUNT;

// Starts the run's record afresh. `options` may be null (the tests' runs:
// nothing written, no status changed). When it asks for output files, opens
// them where `plan` puts them; false, after one line on standard error,
// when one cannot be written (the caller ends with status 2 and no run).
bool runOutputsPrepare(const RunnerPlatform* platform, const Options* options,
                       const RunFiles* plan, const char* discPath,
                       uint64_t discSize);

// What the run's files record to run it again (run_record.h); the
// arguments, the plan and the digest text must outlive the run. The fired
// flags are filled in at the end.
void runOutputsCapsule(const RunCapsule& capsule);

// A judge of the run's outcome at its end (a replay's): given the record
// and the status, it returns the status to end with; null: none.
void runOutputsJudge(int (*judge)(const RunRecord& run, int status));

// The run will not happen after all: removes the temporary files.
void runOutputsAbort();

// Console bytes as they go to standard output.
void runOutputsConsole(const char* text, size_t length);

// The run has ended with `status` (finishRun's, outranked by whatever
// else ended the run): applies --fail-on-errors, writes the output files
// and returns the exit status, which the report states.
int runOutputsFinish(int status);

// What the run is expected to give besides its digest: the map of its
// blocks (--expect-map, parsed) and its console (--expect-console, whole);
// null for none. Kept by the caller until the run's end. A run whose
// thread ended and that differs from either says so in one line each and
// ends with the --expect-md5 status (1).
void runOutputsExpect(const ExpectedMap* map, const char* mapPath,
                      const char* consoleText, size_t consoleLength,
                      const char* consolePath);

// The seed the run's faults draw on: --seed's, or the clock's when the
// plan draws (used), for the files that name the plan.
void runOutputsNoteSeed(uint64_t seed, bool used);

// The program faulted: the fault's kind and its pc's symbol, for the
// report's exit (both kept by the caller until the run's end).
void runOutputsNoteFault(const char* kind, const char* pcSymbol);

// The words of an exit status, as the report gives them (statuses.h).
const char* exitStatusMeaning(int status);

}  // namespace standin

#endif
