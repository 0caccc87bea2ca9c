// One run of the program, in the one order every runner follows. The
// session owns what happens when: the command line, the start, every kernel
// call and console request, the ticks, and every way the run can end; each
// ending goes through one finish, which says the run's last lines and
// writes its files. A platform supplies only its mechanics (SessionMechanics:
// how the program is stopped, how the process ends, how its calls are
// timed) and calls the session at the points below. Written once,
// freestanding; dvdtest's is standin/host (a thread of the program's own and
// setjmp), dvdtest-emu's standin/emu/shim.cpp (traps and signals).
//
// The order of a run:
//
//   sessionOpen        once, first: the platform and its mechanics. The
//                      platform may install its signal handling from here
//                      on (sessionSignal).
//   sessionPrepare     the command line (runner.h's runnerPrepare): --help,
//                      usage errors, --write-disc, --check and unusable
//                      files end here, with their status, and no run.
//   sessionStart       the program is about to run: the watchdog starts.
//                      Or sessionCannotStart, when the platform cannot run
//                      it after all.
//   while it runs      sessionKernelCall for each kernel call,
//                      sessionConsole for each console request,
//                      sessionExited when it spins in exit, sessionStop
//                      when it does what the runner must stop,
//                      sessionTick now and then, sessionSignal from the
//                      handler of SIGINT, SIGTERM and SIGHUP.
//   sessionFinish      the end: once, whatever ended the run, and the
//                      status to end the process with.
//
// The endings (SessionEnd) and their statuses, ranked as statusRank in
// protocol.h when a run meets more than one:
//
//   ThreadEnded    KRN_DestroyThread, or the program's entry returned: 0,
//                  or 1 when --expect-md5's digest line is missing or differs
//   StoppedInExit  the program spun in exit(status), stopped there: 3
//   Hung           a wait that can never end (the kernel's reason): 4
//   Watchdog       --timeout of running without a kernel call or console
//                  request: 4, "the program hung: no kernel call ..."
//   ProgramFault   a segmentation fault, a bus error, an undefined
//                  instruction (the platform's report, sessionFault): 9
//   NarrowStore    a store the word-only region does not take: 8
//   RunnerFailure  the runner failed during the run (a full console pipe): 7
//   OutputFailed   the console could not be written to standard output: 6,
//                  or 141 when its reader went away (quietly)
//   CannotStart    the platform could not start the program: 7, no files
//   Signal         SIGINT, SIGTERM or SIGHUP: 128 + the signal, nothing said
//
// The first ending of a run holds; the console the program wrote before it
// is taken first (SessionMechanics::takeConsole), so that a failure found
// there ends the run instead. The finish says the stack line of a traced
// run, the summary of the reads, the ending's lines, the warning naming
// the faults that never fired, and writes --map, --report and --picture
// with the final status (runner.h's runnerFinish). Two endings write no
// files: CannotStart gives them up, as a usage error does, and Signal
// removes every temporary file (outputFileAbandonAll) and ends the process
// with nothing more said, from the signal handler itself unless the
// platform's ticks notice it (SessionMechanics::ticksNoticeSignals).
#ifndef STANDIN_CORE_SESSION_RUN_SESSION_H
#define STANDIN_CORE_SESSION_RUN_SESSION_H

#include <stdint.h>

#include "standin/core/base/platform.h"
#include "standin/core/faults/faults.h"

namespace standin {

enum class SessionEnd : uint8_t {
  ThreadEnded,
  StoppedInExit,
  Hung,
  Watchdog,
  ProgramFault,
  NarrowStore,
  RunnerFailure,
  OutputFailed,
  CannotStart,
  Signal,
};

// What the platform does for the session. Members may be null where it has
// nothing to do.
struct SessionMechanics {
  // Leaves the program for good when called from the program (the host:
  // a longjmp out of its thread, which then ends). It returns when the
  // program cannot be stopped from where it is called (the host's
  // watchdog, a stuck thread) or stands still anyway (the emulator, in a
  // trap or signal handler): the session then finishes the run and ends
  // the process. Null: it always returns.
  void (*stopProgram)();
  // Ends the process at once with `status` (_exit, exit_group); does not
  // return. Safe from a signal handler.
  void (*endProcess)(int status);
  // Hands the console the program wrote so far to sessionConsole, in order
  // (the emulator's console pipe); null where each request comes at once.
  void (*takeConsole)();
  // Around the runner's work for each kernel call and console request: the
  // time between is the runner's, not the program's (watchdog.h).
  void (*enterCall)();
  void (*leaveCall)();
  // A count that changes with each kernel call and console request, for the
  // watchdog.
  uint64_t (*progress)();
  // True: while the program runs, sessionSignal only notes the signal and
  // the next sessionTick ends the run (the host's waiting thread ticks and
  // the signal handler runs on it). False: sessionSignal ends the run at
  // once.
  bool ticksNoticeSignals;
};

// A run on the built-in disc without a command line, for tests: faults may
// be null, expectedMd5 is 32 lower-case hex digits or null, the watchdog's
// limit in milliseconds (0: none).
struct BuiltInRun {
  const FaultPlan* faults;
  bool trace;
  const char* expectedMd5;
  uint64_t timeoutMillis;
};

// A fresh session on `platform`, with the platform's mechanics; both must
// outlive it.
void sessionOpen(const RunnerPlatform* platform,
                 const SessionMechanics* mechanics);

// Follows the command line argv[1] .. argv[argc - 1]. True: the kernel is
// started and the program is to run. False: there is nothing to run, and
// *status is the process's exit status.
bool sessionPrepare(int argc, const char* const* argv, int* status);

// For tests: starts the kernel for a run of the built-in disc.
void sessionPrepareBuiltIn(const BuiltInRun& run);

// The program starts running now.
void sessionStart();

// The program cannot be started for want of `what` (+ the words for
// `error` when it is not 0): one line, the run's files given up, and the
// process ends with status 7.
[[noreturn]] void sessionCannotStart(const char* what, int32_t error);

// One kernel call (iop::KRN_OP_ numbers) with its arguments in order: its
// result for the program. A call that ends the program does not return
// where the platform can stop the program (stopProgram).
uintptr_t sessionKernelCall(uint32_t operation, const uintptr_t args[8]);

// One semihosting request of the program's (SYS_WRITE0: the console). A
// console that standard output cannot take ends the run, as above.
uintptr_t sessionConsole(uint32_t operation, uintptr_t word);

// The program entered exit's endless loop with `status`.
[[noreturn]] void sessionExited(int32_t status);

// The program did what the runner must stop (ProgramFault, NarrowStore),
// or the runner failed under it (RunnerFailure): says `line` (after
// "dvdtest: ") and ends the run.
[[noreturn]] void sessionStop(SessionEnd end, const char* line);

// The program faulted: takes the console, lets `say` tell the fault (its
// lines said with runnerSay), and ends the run as ProgramFault, the report
// holding `kind` and `pcSymbol` (kept by the caller).
[[noreturn]] void sessionFault(void (*say)(void* context), void* context,
                               const char* kind, const char* pcSymbol);

// A look at the running program: `ranMicros` is how long it ran since the
// last tick (watchdog.h). Ends the run when the watchdog's limit is reached
// or a signal was noted.
void sessionTick(uint64_t ranMicros);

// A signal that ends the run (SIGINT 2, SIGHUP 1, SIGTERM 15), from its
// handler: safe there, whatever the session was doing.
void sessionSignal(int32_t signal);

// Ends the run: the first time, the finish above, and its status; after
// that the same status again. A run whose program returned without an
// ending is ThreadEnded.
int sessionFinish();

// How the run ended, and the status the program passed to exit.
SessionEnd sessionEnding(int32_t* exitStatus);

}  // namespace standin

#endif
