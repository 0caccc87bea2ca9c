// The end of a run: the stack line of a traced run, the summary of the reads,
// the status from the way the run ended, and the run's output files.
#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/block_log.h"
#include "standin/core/faults/disc_faults.h"
#include "standin/core/files/run_outputs.h"
#include "standin/core/kernel/console.h"
#include "standin/core/record/run_record.h"
#include "standin/core/record/stack_use.h"
#include "standin/core/record/summary.h"
#include "standin/core/session/runner.h"
#include "standin/core/session/runner_lines.h"
#include "standin/core/session/runner_state.h"

namespace standin {
namespace {

using runner::state;

// The summary line of the run's reads, when there is one to say.
void saySummary() {
  RunRecord run{};
  run.runner = "dvdtest";
  run.blocks = blockRecords(&run.blockCount);
  run.slowGiven = state.options.slowMsGiven;
  run.slowMs = state.options.slowMs;
  char text[400];
  const size_t length = formatSummary(run, text, sizeof text);
  if (length == 0) return;
  // As every line the runner says: under --check, with its image's name.
  const size_t prefix = stringLength(run.runner) + 2;  // "dvdtest: "
  runner::Line line;
  runner::startSaying(&line);
  runner::linePutBytes(&line, text + prefix, length - prefix);
  runner::endLine(&line);
}

// The lines every end of a run starts with: the stack line of a traced
// run and the summary of the reads. A run cut short by its standard output
// gets no summary: a reader gone ends it quietly, and any other error has
// said why.
void sayEndLines() {
  discFaultsFinish();
  if (state.measuringStack && state.options.trace && stackSize() != 0) {
    char buffer[120];
    Text text = textOver(buffer, sizeof buffer);
    stackUseLine(&text);
    runnerSay(buffer);
  }
  if (state.extras.summary && state.outputError == 0) saySummary();
}

// The status of a run whose standard output failed: no judgement of a
// console nobody saw.
int outputFailedStatus() {
  return state.outputError == runner::BROKEN_PIPE ? STATUS_READER_GONE
                                                  : STATUS_OUTPUT_FAILED;
}

// A failure of the runner on the way outranks the run's own status; then
// the run's files are written (or given up) with the status, and what they
// make of it cannot outrank a lost standard output.
int writeFiles(int status) {
  if (state.runnerFailure) {
    status = outrankingStatus(status, STATUS_RUNNER_FAILED);
  }
  return outrankingStatus(status, runOutputsFinish(status));
}

}  // namespace

int runnerFinish(RunEnd end, int32_t exitStatus, const char* reason) {
  sayEndLines();
  return writeFiles(state.outputError != 0
                        ? outputFailedStatus()
                        : finishRun(end, exitStatus, reason));
}

int runnerFinishStopped(int status) {
  sayEndLines();
  if (state.outputError != 0) return writeFiles(outputFailedStatus());
  warnUnfiredFaults();
  return writeFiles(status);
}

}  // namespace standin
