// What the runner keeps of a run for its output files and its statuses:
// the program's console as lines (console_lines.h), and at the end, with
// the record of every read command (block_log.h), the files --map, --report and
// --picture ask for, and --fail-on-errors' status. Written once, freestanding,
// so that dvdtest and dvdtest-emu write the same bytes.
//
// The files are checked before the program runs: each is opened as a
// temporary file beside its target (output_file.h), and only at the end of
// the run, when the whole of it has been written, renamed over the target.
// A run that never ends leaves no file and no temporary one behind.
#ifndef STANDIN_CORE_FILES_RUN_OUTPUTS_H
#define STANDIN_CORE_FILES_RUN_OUTPUTS_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/record/console_lines.h"
#include "standin/core/options/options.h"
#include "standin/core/base/platform.h"
#include "standin/core/record/run_record.h"

namespace standin {

// Starts the run's record afresh. `options` may be null (the tests' runs:
// nothing written, no status changed). When it asks for output files, opens
// them; false, after one line on standard error, when one cannot be
// written (the caller ends with status 2 and no run).
bool runOutputsPrepare(const RunnerPlatform* platform, const Options* options,
                       const char* discPath, uint64_t discSize);

// The run will not happen after all: removes the temporary files.
void runOutputsAbort();

// Console bytes as they go to standard output.
void runOutputsConsole(const char* text, size_t length);

// The console as seen so far.
const ConsoleFacts& runOutputsFacts();

// The run has ended with `status` (finishRun's): applies --fail-on-errors,
// writes the output files and returns the exit status.
int runOutputsFinish(int status);

// The words of an exit status, as the report gives them.
const char* exitStatusMeaning(int status);

}  // namespace standin

#endif
