// The run session: the order of a run and its one finish (run_session.h).
#include "standin/core/session/run_session.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/files/output_file.h"
#include "standin/core/files/run_outputs.h"
#include "standin/core/kernel/console.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/session/runner.h"
#include "standin/core/session/runner_lines.h"
#include "standin/core/session/runner_state.h"
#include "standin/core/session/watchdog.h"

namespace standin {
namespace {

enum class Phase : uint8_t {
  Preparing,  // from sessionOpen: the command line, --write-disc, --check
  Running,    // from sessionStart
  Finishing,  // from the first sessionFinish
  Finished,
};

// The run in progress. `phase` and `signal` are read by sessionSignal,
// which may come from a signal handler at any moment.
struct Session {
  const RunnerPlatform* platform;
  const SessionMechanics* mechanics;
  volatile Phase phase;
  volatile int32_t signal;  // a signal noted for the next tick; 0: none
  bool ended;               // the ending below holds
  SessionEnd end;
  int32_t exitStatus;
  const char* reason;  // of a hang, or null for the kernel's own
  bool takingConsole;
  uint64_t timeoutMillis;
  Watchdog watchdog;
  int status;  // once Finished
};

Session currentRun;
char watchdogReason[80];

const SessionMechanics NO_MECHANICS = {};

// The process ends with 128 + the signal, its temporary files removed:
// only write, close, unlink, the session's own words and the platform's end,
// which a signal handler may do at any moment.
[[noreturn]] void endBySignal(int32_t signal) {
  // The trace keeps every line up to the signal.
  runner::traceFlushAtSignal();
  outputFileAbandonAll();
  // The copies a --check, --sweep or --shrink started end with it: one
  // that waits in a slow read or hangs with no watchdog would otherwise
  // run on alone (a copy has none of its own to stop).
  if (currentRun.platform != nullptr &&
      currentRun.platform->stopCopies != nullptr) {
    currentRun.platform->stopCopies();
  }
  currentRun.signal = signal;
  currentRun.ended = true;
  currentRun.end = SessionEnd::Signal;
  currentRun.status = 128 + signal;
  currentRun.phase = Phase::Finished;
  currentRun.mechanics->endProcess(128 + signal);
  for (;;) {
  }
}

void enterCall() {
  if (currentRun.mechanics->enterCall != nullptr) {
    currentRun.mechanics->enterCall();
  }
}

void leaveCall() {
  if (currentRun.mechanics->leaveCall != nullptr) {
    currentRun.mechanics->leaveCall();
  }
}

[[noreturn]] void endRun(SessionEnd end, int32_t exitStatus,
                         const char* reason);

// The console the program wrote so far, from a platform that gathers it;
// a standard output that failed on it ends the run. Requests that come
// while it is taken do not end the run one by one: the whole of it goes
// through first, as the program wrote it. An ending found while it is
// taken (here, or a full pipe) takes nothing more.
void takeConsole() {
  if (currentRun.mechanics->takeConsole == nullptr ||
      currentRun.takingConsole) {
    return;
  }
  currentRun.takingConsole = true;
  currentRun.mechanics->takeConsole();
  if (runnerOutputFailed()) endRun(SessionEnd::OutputFailed, 0, nullptr);
  currentRun.takingConsole = false;
}

// The one way the program's run ends: its console first, then the
// ending, which holds unless one came first, then the program stopped; a
// program that cannot be stopped from here (or stands still) is ended
// with its process, after the finish.
void endRun(SessionEnd end, int32_t exitStatus, const char* reason) {
  takeConsole();
  if (!currentRun.ended) {
    currentRun.ended = true;
    currentRun.end = end;
    currentRun.exitStatus = exitStatus;
    currentRun.reason = reason;
  }
  if (currentRun.mechanics->stopProgram != nullptr) {
    currentRun.mechanics->stopProgram();
  }
  currentRun.mechanics->endProcess(sessionFinish());
  for (;;) {
  }
}

// The status for the ending, with its lines and the run's files.
int finishEnding() {
  switch (currentRun.end) {
    case SessionEnd::ThreadEnded:
    case SessionEnd::OutputFailed:  // runnerFinish finds the failed output
      return runnerFinish(RunEnd::ThreadEnded, 0, nullptr);
    case SessionEnd::StoppedInExit:
      return runnerFinish(RunEnd::StoppedInExit, currentRun.exitStatus,
                          nullptr);
    case SessionEnd::Hung:
    case SessionEnd::Watchdog:
      return runnerFinish(RunEnd::Hung, 0, currentRun.reason);
    case SessionEnd::ProgramFault:
      return runnerFinishStopped(STATUS_PROGRAM_FAULTED);
    case SessionEnd::NarrowStore:
      return runnerFinishStopped(STATUS_WORD_ONLY_STORE);
    case SessionEnd::RunnerFailure:
      return runnerFinishStopped(STATUS_RUNNER_FAILED);
    case SessionEnd::CannotStart:
      runOutputsAbort();
      return STATUS_RUNNER_FAILED;
    case SessionEnd::Signal:
      break;
  }
  endBySignal(currentRun.signal);
}

}  // namespace

void sessionOpen(const RunnerPlatform* platform,
                 const SessionMechanics* mechanics) {
  currentRun = Session{};
  currentRun.platform = platform;
  currentRun.mechanics = mechanics != nullptr ? mechanics : &NO_MECHANICS;
  currentRun.phase = Phase::Preparing;
  // The runner's lines can be said from here on (sessionCannotStart).
  runner::state.platform = platform;
}

bool sessionPrepare(int argc, const char* const* argv, int* status) {
  if (!runnerPrepare(currentRun.platform, argc, argv, status)) return false;
  currentRun.timeoutMillis = runnerTimeoutMilliseconds();
  return true;
}

void sessionPrepareBuiltIn(const BuiltInRun& run) {
  runnerStart(currentRun.platform, run.faults, run.trace, run.expectedMd5);
  currentRun.timeoutMillis = run.timeoutMillis;
}

void sessionStart() {
  // The trace's lines gather while the program runs; every ending below
  // flushes them first (sessionFinish, endBySignal).
  runner::traceGather(true);
  watchdogStart(&currentRun.watchdog, currentRun.timeoutMillis * 1000);
  currentRun.phase = Phase::Running;
}

void sessionCannotStart(const char* what, int32_t error) {
  runnerCannotStart(what, error);
  currentRun.ended = true;
  currentRun.end = SessionEnd::CannotStart;
  currentRun.mechanics->endProcess(sessionFinish());
  for (;;) {
  }
}

uintptr_t sessionKernelCall(uint32_t operation, const uintptr_t args[8]) {
  // The console written so far goes out before the call's own trace line.
  takeConsole();
  enterCall();
  const KernelResult result = kernelCall(operation, args);
  leaveCall();
  switch (result.action) {
    case KernelAction::Return:
      break;
    case KernelAction::ThreadEnded:
      endRun(SessionEnd::ThreadEnded, 0, nullptr);
    case KernelAction::Hung:
      endRun(SessionEnd::Hung, 0, nullptr);
  }
  return result.value;
}

uintptr_t sessionConsole(uint32_t operation, uintptr_t word) {
  enterCall();
  const uintptr_t result = semihostingCall(operation, word);
  leaveCall();
  // Standard output failed: the program goes no further.
  if (runnerOutputFailed() && !currentRun.takingConsole) {
    endRun(SessionEnd::OutputFailed, 0, nullptr);
  }
  return result;
}

void sessionExited(int32_t status) {
  takeConsole();
  programExited(status);
  endRun(SessionEnd::StoppedInExit, status, nullptr);
}

void sessionStop(SessionEnd end, const char* line) {
  takeConsole();
  runnerSay(line);
  endRun(end, 0, nullptr);
}

void sessionFault(void (*say)(void* context), void* context, const char* kind,
                  const char* pcSymbol) {
  takeConsole();
  say(context);
  runOutputsNoteFault(kind, pcSymbol);
  endRun(SessionEnd::ProgramFault, 0, nullptr);
}

void sessionTick(uint64_t ranMicros) {
  takeConsole();
  // A signal noted while the program ran ends the process from here, as
  // it would have from its handler: nothing of the program is waited for.
  if (currentRun.signal != 0) endBySignal(currentRun.signal);
  const uint64_t progress = currentRun.mechanics->progress != nullptr
                                ? currentRun.mechanics->progress()
                                : 0;
  if (watchdogLook(&currentRun.watchdog, progress, ranMicros)) {
    Text text = textOver(watchdogReason, sizeof watchdogReason);
    textPut(&text, "no kernel call or console output for ");
    textPutDecimal(&text, currentRun.timeoutMillis);
    textPut(&text, " ms");
    endRun(SessionEnd::Watchdog, 0, watchdogReason);
  }
}

void sessionSignal(int32_t signal) {
  if (currentRun.phase == Phase::Running &&
      currentRun.mechanics->ticksNoticeSignals) {
    if (currentRun.signal == 0) currentRun.signal = signal;
    return;
  }
  endBySignal(signal);
}

int sessionFinish() {
  if (currentRun.phase == Phase::Finished) return currentRun.status;
  // From here a signal ends the process at once (sessionSignal); one
  // noted before ends the run as it would have at the next tick.
  currentRun.phase = Phase::Finishing;
  // The whole trace is out before the finish says anything or judges the
  // outputs.
  runner::traceGather(false);
  if (currentRun.signal != 0) {
    currentRun.ended = true;
    currentRun.end = SessionEnd::Signal;
  }
  if (!currentRun.ended) {
    currentRun.ended = true;
    currentRun.end = SessionEnd::ThreadEnded;
  }
  currentRun.status = finishEnding();
  currentRun.phase = Phase::Finished;
  return currentRun.status;
}

SessionEnd sessionEnding(int32_t* exitStatus) {
  *exitStatus = currentRun.exitStatus;
  return currentRun.end;
}

}  // namespace standin
