// The emulator image's kernel: runs the program under QEMU's user mode with
// the stand-in core as its kernel and drive.
//
// QEMU starts the process at shimEntry (start.S), which lands here. The
// runner core follows the command line (standin/core/session/runner.h) on the
// Linux platform of linux_platform.cpp; for a run the shim then sets up the
// console pipe, its signal handlers on a signal stack of its own and a
// timer, and enters the program at _start. From then on the shim runs only
// inside signal handlers:
//
// - Every trap word (KRN_TRAP_BASE + n * KRN_TRAP_STEP, undefined in ARM
//   state) arrives as SIGILL. The handler reads the word at the faulting pc,
//   takes the arguments from r0-r3 and the interrupted stack, runs the
//   core's dispatcher, puts the result in r0 and resumes after the trap.
// - A timer of the process's processor time (ITIMER_PROF, SIGPROF) ticks
//   every 20 ms of it, to watch for the program spinning in exit's endless
//   loop and for a program that makes no progress. The time is the
//   process's: it stands still while QEMU waits in a system call (a console
//   write to a reader that is slow, a slow disc read) and while the process
//   is stopped, so that none of that counts as the program's running time
//   (standin/core/session/watchdog.h). A tick that falls inside a trap handler
//   waits for its end, and then finds the call's progress.
//
// The console goes out through QEMU's own semihosting and a pipe of the
// shim's (console.h).
#include "kernel/kernel.h"
#include "libc/stdlib.h"
#include "standin/core/base/text.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/session/runner.h"
#include "standin/core/session/watchdog.h"
#include "standin/emu/console.h"
#include "standin/emu/fault_report.h"
#include "standin/emu/linux.h"
#include "standin/emu/linux_platform.h"
#include "standin/emu/word_only.h"

// The end of exit's code, from the link (see target/emu/CMakeLists.txt).
extern "C" const char __shimExitEnd[];

namespace standin::emu {

extern "C" [[noreturn]] void shimEnterProgram();
extern "C" [[noreturn]] void shimMain(const uint32_t* initialStack);

namespace {

constexpr uint32_t CPSR_THUMB = 0x20;

constexpr uint32_t TICK_MICROSECONDS = 20000;

constexpr uint32_t SIGNAL_STACK_BYTES = 64 * 1024;
alignas(16) uint8_t signalStack[SIGNAL_STACK_BYTES];

uint32_t progress;  // kernel calls and console chunks so far
Watchdog watchdog;

[[noreturn]] void finish(int status) { os::exitGroup(status); }

// --- Signals --------------------------------------------------------------

// The console written so far goes out; it counts as progress. Standard
// output that failed ends the run at once.
void takeConsole() {
  progress += drainConsole();
  if (runnerOutputFailed()) {
    finish(runnerFinish(RunEnd::ThreadEnded, 0, nullptr));
  }
}

[[noreturn]] void endRun(RunEnd end, int32_t exitStatus, const char* reason) {
  takeConsole();
  finish(runnerFinish(end, exitStatus, reason));
}

uint32_t wordAt(uint32_t address) {
  return *reinterpret_cast<const volatile uint32_t*>(address);
}

// A fault of the program itself: the fault report (fault_report.h) and the
// run ends with the status of a program that faulted. `info` is the
// signal's, null for an undefined instruction the trap handler found.
[[noreturn]] void programFault(int32_t signal, const os::SignalInfo* info,
                               const os::MachineContext& m) {
  takeConsole();
  static FaultSummary summary;
  sayProgramFault(signal, info, m, &summary);
  finish(STATUS_PROGRAM_FAULTED);
}

void onTrap(int, void*, void* context) {
  os::MachineContext& m = static_cast<os::UserContext*>(context)->machine;
  if ((m.cpsr & CPSR_THUMB) != 0 || m.pc % 4 != 0) {
    programFault(os::SIGILL, nullptr, m);
  }
  const uint32_t trap = wordAt(m.pc) - iop::KRN_TRAP_BASE;
  const uint32_t operation = trap / iop::KRN_TRAP_STEP;
  if (trap % iop::KRN_TRAP_STEP != 0 || operation >= KERNEL_OPERATION_COUNT) {
    programFault(os::SIGILL, nullptr, m);
  }
  // The console written so far goes out before the call's own trace line.
  takeConsole();
  ++progress;

  // The first four arguments in r0-r3, the rest on the caller's stack.
  uintptr_t args[8] = {m.r[0], m.r[1], m.r[2], m.r[3], 0, 0, 0, 0};
  const uint32_t onStack = operation == iop::KRN_OP_IOCTL_ASYNC ? 4
                           : operation == iop::KRN_OP_IOCTL     ? 2
                                                                : 0;
  for (uint32_t i = 0; i < onStack; ++i) args[4 + i] = wordAt(m.sp + 4 * i);

  const KernelResult result = kernelCall(operation, args);
  switch (result.action) {
    case KernelAction::Return:
      m.r[0] = static_cast<uint32_t>(result.value);
      m.pc += 4;
      return;
    case KernelAction::ThreadEnded:
      endRun(RunEnd::ThreadEnded, 0, nullptr);
    case KernelAction::Hung:
      endRun(RunEnd::Hung, 0, nullptr);
  }
}

constexpr uint32_t MOV_R0_MASK = 0xFFFFFFF0;
constexpr uint32_t MOV_R0 = 0xE1A00000;       // mov r0, rX
constexpr uint32_t BRANCH_BACK = 0xEAFFFFFD;  // b to the instruction before
constexpr uint32_t BRANCH_SELF = 0xEAFFFFFE;  // b .

// When the program spins in exit's endless loop at m.pc, stores the status
// the loop holds in r0 and returns true. The loop is `mov r0, rX` and a
// branch back to it (or a bare `b .` with the status already in r0).
bool spinningInExit(const os::MachineContext& m, int32_t* status) {
  const uint32_t begin = os::word(reinterpret_cast<const void*>(&iop::exit));
  const uint32_t end = os::word(__shimExitEnd);
  const uint32_t pc = m.pc;
  if ((m.cpsr & CPSR_THUMB) != 0 || pc % 4 != 0 || pc < begin || pc >= end) {
    return false;
  }
  const uint32_t here = wordAt(pc);
  if (here == BRANCH_SELF || (here == BRANCH_BACK && pc >= begin + 4 &&
                              (wordAt(pc - 4) & MOV_R0_MASK) == MOV_R0)) {
    *status = static_cast<int32_t>(m.r[0]);
    return true;
  }
  if ((here & MOV_R0_MASK) == MOV_R0 && pc + 4 < end &&
      wordAt(pc + 4) == BRANCH_BACK) {
    const uint32_t source = here & 0xF;
    if (source > 12) return false;
    *status = static_cast<int32_t>(m.r[source]);
    return true;
  }
  return false;
}

void onTick(int, void*, void* context) {
  const os::MachineContext& m = static_cast<os::UserContext*>(context)->machine;
  takeConsole();
  int32_t status = 0;
  if (spinningInExit(m, &status)) {
    programExited(status);
    endRun(RunEnd::StoppedInExit, status, nullptr);
  }
  if (watchdogLook(&watchdog, progress, TICK_MICROSECONDS)) {
    finish(runnerWatchdogExpired(runnerTimeoutMilliseconds()));
  }
}

void onFault(int signal, void* info, void* context) {
  programFault(signal, static_cast<const os::SignalInfo*>(info),
               static_cast<os::UserContext*>(context)->machine);
}

// A store the word-only region does not take ends the run (word_only.h).
void onWordOnlyStore(const char* line) {
  takeConsole();
  runnerSay(line);
  finish(STATUS_WORD_ONLY_STORE);
}

const WordOnlyHooks WORD_ONLY_HOOKS = {onWordOnlyStore, onFault};

bool installHandler(uint32_t signal, void (*handler)(int, void*, void*)) {
  os::KernelSigaction action{};
  action.handler = handler;
  action.flags = os::SA_SIGINFO | os::SA_ONSTACK | os::SA_RESTORER;
  action.restorer = os::__linuxSignalReturn;
  // Neither handler runs inside the other: each works on the core alone.
  action.mask[0] = (1u << (os::SIGILL - 1)) | (1u << (os::SIGPROF - 1));
  return !os::failed(os::sigaction(signal, &action));
}

// A signal the runner takes no action on: a reader of standard output that
// goes away must not kill the run with SIGPIPE, as it does not kill
// dvdtest (the console's write fails with EPIPE and the runner ends the run
// with the status a shell gives a filter killed so, 141).
bool ignoreSignal(uint32_t signal) {
  os::KernelSigaction action{};
  action.handler = reinterpret_cast<void (*)(int, void*, void*)>(os::SIG_IGN);
  action.flags = os::SA_RESTORER;
  action.restorer = os::__linuxSignalReturn;
  return !os::failed(os::sigaction(signal, &action));
}

bool ignoreBrokenPipes() { return ignoreSignal(os::SIGPIPE); }

// --- Start-up -------------------------------------------------------------

// Descriptors 0 to 2 that the runner was started without are opened on
// /dev/null, so that no file or pipe of the shim's takes their numbers.
// A standard output that was closed stays closed for the console.
void openStandardStreams() {
  for (int32_t fd = 0; fd <= 2; ++fd) {
    if (os::fcntl(fd, os::F_GETFL, 0) != -os::EBADF) continue;
    // open takes the lowest free number, which is fd.
    if (os::open("/dev/null", os::O_RDWR) == fd && fd == STANDARD_OUTPUT) {
      setStandardOutputClosed();
    }
  }
}

[[noreturn]] void setUpFailed(const char* what) {
  finish(runnerCannotStart(what, 0));
}

}  // namespace

void shimMain(const uint32_t* initialStack) {
  const int argc = static_cast<int>(initialStack[0]);
  const char* const* argv = reinterpret_cast<const char* const*>(
      reinterpret_cast<uintptr_t>(initialStack + 1));

  openStandardStreams();
  // A file-size limit (ulimit -f) must fail a write with EFBIG, which the
  // runner reports, not kill the run mid-way (also while --write-disc
  // writes, before the rest of the set-up).
  if (!ignoreSignal(os::SIGXFSZ)) setUpFailed("no signal handlers");
  int status = 0;
  if (!runnerPrepare(&LINUX_PLATFORM, argc, argv, &status)) finish(status);

  captureConsole(argv + argc + 1);
  const os::SignalStack stack = {signalStack, 0, sizeof signalStack};
  if (os::failed(os::sigaltstack(&stack))) setUpFailed("no signal stack");
  if (!ignoreBrokenPipes() || !installHandler(os::SIGILL, onTrap) ||
      !installHandler(os::SIGPROF, onTick) ||
      !wordOnlyInstall(&WORD_ONLY_HOOKS) ||
      !installHandler(os::SIGBUS, onFault)) {
    setUpFailed("no signal handlers");
  }
  // The word-only region is memory the program may read and store words
  // into; every store into it reaches the handler.
  const int32_t mapped = wordOnlyMap(
      WORD_ONLY_MAPPED_START, WORD_ONLY_LIMIT + 1 - WORD_ONLY_MAPPED_START);
  if (mapped != 0) finish(runnerCannotStart("no word-only region", -mapped));
  watchdogStart(&watchdog, runnerTimeoutMilliseconds() * 1000);
  const os::Itimerval tick = {0, TICK_MICROSECONDS, 0, TICK_MICROSECONDS};
  if (os::failed(os::setitimer(os::ITIMER_PROF, &tick))) {
    setUpFailed("no timer");
  }
  shimEnterProgram();
}

}  // namespace standin::emu
