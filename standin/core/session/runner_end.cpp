// The end of a run: the stack line of a traced run, the summary of the reads,
// the status from the way the run ended, the run's output files, and the
// watchdog's end of a run that hung.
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
  char text[400];
  const size_t length = formatSummary(run, text, sizeof text);
  if (length == 0) return;
  runner::Line line;
  runner::startLine(&line, "");
  runner::linePutBytes(&line, text, length);
  runner::endLine(&line);
}

}  // namespace

int runnerFinish(RunEnd end, int32_t exitStatus, const char* reason) {
  discFaultsFinish();
  if (state.measuringStack && state.options.trace && stackSize() != 0) {
    char buffer[120];
    Text text = textOver(buffer, sizeof buffer);
    stackUseLine(&text);
    runnerSay(buffer);
  }
  // A run cut short by its standard output gets no summary: a reader gone
  // ends it quietly, and any other error has said why.
  if (state.extras.summary && state.outputError == 0) saySummary();
  int status = 0;
  if (state.outputError == runner::BROKEN_PIPE) {
    status = STATUS_READER_GONE;
  } else if (state.outputError != 0) {
    status = STATUS_OUTPUT_FAILED;
  } else {
    status = finishRun(end, exitStatus, reason);
  }
  if (state.runnerFailure) {
    status = outrankingStatus(status, STATUS_RUNNER_FAILED);
  }
  // The run's files are written (or given up) whatever the status, the
  // report last with the status they leave; what they make of it cannot
  // outrank a lost standard output.
  return outrankingStatus(status, runOutputsFinish(status));
}

int runnerWatchdogExpired(uint64_t milliseconds) {
  char reason[80];
  Text text = textOver(reason, sizeof reason);
  textPut(&text, "no kernel call or console output for ");
  textPutDecimal(&text, milliseconds);
  textPut(&text, " ms");
  return runnerFinish(RunEnd::Hung, 0, reason);
}

}  // namespace standin
