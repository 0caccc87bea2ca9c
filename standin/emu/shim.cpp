// The emulator image's kernel: runs the program under QEMU's user mode with
// the stand-in core as its kernel and drive.
//
// QEMU starts the process at shimEntry (start.S), which lands here. The
// shim supplies the run session's mechanics (standin/core/session/
// run_session.h) on the Linux platform of linux_platform.cpp: it handles
// SIGINT, SIGTERM and SIGHUP from the start, the session follows the
// command line, and for a run the shim then sets up the console pipe, its
// signal handlers on a signal stack of its own and a timer, and enters the
// program at _start. From then on the shim runs only inside signal
// handlers, each of which hands what it found to the session:
//
// - Every trap word (KRN_TRAP_BASE + n * KRN_TRAP_STEP, undefined in ARM
//   state) arrives as SIGILL. The handler reads the word at the faulting pc,
//   takes the arguments from r0-r3 and the interrupted stack, runs the
//   core's dispatcher, puts the result in r0 and resumes after the trap,
//   by loading the registers itself rather than through rt_sigreturn.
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
#include "standin/core/base/program_facts.h"
#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/session/run_session.h"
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

// Linux's numbers of the signals that end a run: a hang-up, a terminal's
// ^C, a kill.
constexpr uint32_t SIGNAL_HANG_UP = 1;
constexpr uint32_t SIGNAL_INTERRUPT = 2;
constexpr uint32_t SIGNAL_TERMINATE = 15;

constexpr uint32_t SIGNAL_STACK_BYTES = 64 * 1024;
alignas(16) uint8_t signalStack[SIGNAL_STACK_BYTES];

uint32_t progress;  // kernel calls and console chunks so far

// A tick that falls inside the trap handler waits for its end (onTick):
// the trap handler runs with SIGPROF open, so that it can resume the
// program without rt_sigreturn.
volatile bool inTrap = false;
volatile bool tickWaiting = false;

// --- The session's mechanics ----------------------------------------------

// The console written so far goes out; each chunk counts as progress.
void takeConsole() { emu::takeConsole(); }

void countCall() { ++progress; }

uint64_t progressSoFar() { return progress; }

void endProcess(int status) { os::exitGroup(status); }

// The program stands still while the session runs: every call of the
// session's comes from a trap or signal handler (or before the program
// starts), so that stopping it is ending the process.
const SessionMechanics MECHANICS = {
    .stopProgram = nullptr,
    .endProcess = endProcess,
    .takeConsole = takeConsole,
    .enterCall = countCall,
    .leaveCall = nullptr,
    .progress = progressSoFar,
    .ticksNoticeSignals = false,
};

[[noreturn]] void finish(int status) { os::exitGroup(status); }

// --- Signals --------------------------------------------------------------

uint32_t wordAt(uint32_t address) {
  return *reinterpret_cast<const volatile uint32_t*>(address);
}

// A fault of the program itself: the fault report (fault_report.h), and
// the run ends as a program that faulted. `info` is the signal's, null for
// an undefined instruction the trap handler found.
[[noreturn]] void programFault(int32_t signal, const os::SignalInfo* info,
                               const os::MachineContext& m) {
  static ProgramFault fault;
  static FaultSummary summary;
  fault = ProgramFault{signal, info, &m};
  summariseProgramFault(fault, &summary);
  sessionFault(
      [](void* context) {
        sayProgramFault(*static_cast<const ProgramFault*>(context));
      },
      &fault, summary.kind, summary.pcSymbol);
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
  // The first four arguments in r0-r3, the rest on the caller's stack.
  uintptr_t args[8] = {m.r[0], m.r[1], m.r[2], m.r[3], 0, 0, 0, 0};
  const uint32_t onStack = operation == iop::KRN_OP_IOCTL_ASYNC ? 4
                           : operation == iop::KRN_OP_IOCTL     ? 2
                                                                : 0;
  for (uint32_t i = 0; i < onStack; ++i) args[4 + i] = wordAt(m.sp + 4 * i);

  // A call that ends the program does not return.
  inTrap = true;
  m.r[0] = static_cast<uint32_t>(sessionKernelCall(operation, args));
  m.pc += 4;
  inTrap = false;
  if (tickWaiting) {
    tickWaiting = false;
    sessionTick(TICK_MICROSECONDS);
  }
  // The handler changed no signal mask (installTrapHandler): the program
  // goes on at once, without a system call to return through.
  os::__linuxResume(m.r, m.cpsr);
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
  if (inTrap) {
    tickWaiting = true;
    return;
  }
  const os::MachineContext& m = static_cast<os::UserContext*>(context)->machine;
  int32_t status = 0;
  if (spinningInExit(m, &status)) sessionExited(status);
  sessionTick(TICK_MICROSECONDS);
}

void onFault(int signal, void* info, void* context) {
  programFault(signal, static_cast<const os::SignalInfo*>(info),
               static_cast<os::UserContext*>(context)->machine);
}

// A store the word-only region does not take ends the run (word_only.h).
void onWordOnlyStore(const char* line) {
  sessionStop(SessionEnd::NarrowStore, line);
}

// The console pipe took a chunk (console.h).
void onConsoleWritten(int, void*, void*) { consoleWasWritten(); }

// SIGINT, SIGTERM, SIGHUP: the session ends the run there.
void onEndSignal(int signal, void*, void*) { sessionSignal(signal); }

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

// The trap's handler blocks nothing on its way in (SA_NODEFER, no mask),
// so that it can resume the program itself (os::__linuxResume): a return
// through rt_sigreturn would cost QEMU a system call and three changes of
// its own signal mask per kernel call. A tick that comes meanwhile waits
// (onTick); no other trap can come, and the signals that end a run are
// never held back anyway.
bool installTrapHandler() {
  os::KernelSigaction action{};
  action.handler = onTrap;
  action.flags =
      os::SA_SIGINFO | os::SA_ONSTACK | os::SA_RESTORER | os::SA_NODEFER;
  action.restorer = os::__linuxSignalReturn;
  return !os::failed(os::sigaction(os::SIGILL, &action));
}

// The signals that end a run, handled from before the command line is read
// (an interrupted --write-disc is cleaned up too). They are not held back
// while the core works in a trap or tick: a write to a reader that pauses
// or a slow disc read must not keep them waiting, and the session's end by
// signal does only what a handler may do at any moment. Inside their
// handler, neither a trap nor a tick comes.
bool handleEndSignals() {
  os::KernelSigaction action{};
  action.handler = onEndSignal;
  action.flags = os::SA_SIGINFO | os::SA_ONSTACK | os::SA_RESTORER;
  action.restorer = os::__linuxSignalReturn;
  const uint32_t signals[] = {SIGNAL_HANG_UP, SIGNAL_INTERRUPT,
                              SIGNAL_TERMINATE};
  action.mask[0] = (1u << (os::SIGILL - 1)) | (1u << (os::SIGPROF - 1));
  for (const uint32_t signal : signals) action.mask[0] |= 1u << (signal - 1);
  for (const uint32_t signal : signals) {
    // A signal the process was started with ignored (nohup, a shell's
    // background job) stays ignored.
    os::KernelSigaction before{};
    if (os::failed(
            os::call(os::NR_RT_SIGACTION, signal, 0, os::word(&before), 8))) {
      return false;
    }
    if (reinterpret_cast<uintptr_t>(before.handler) == os::SIG_IGN) continue;
    if (os::failed(os::sigaction(signal, &action))) return false;
  }
  return true;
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

[[noreturn]] void setUpFailed(const char* what) { sessionCannotStart(what, 0); }

}  // namespace

void shimMain(const uint32_t* initialStack) {
  const int argc = static_cast<int>(initialStack[0]);
  const char* const* argv = reinterpret_cast<const char* const*>(
      reinterpret_cast<uintptr_t>(initialStack + 1));

  sessionOpen(&LINUX_PLATFORM, &MECHANICS);
  openStandardStreams();
  // A file-size limit (ulimit -f) must fail a write with EFBIG, which the
  // runner reports, not kill the run mid-way (also while --write-disc
  // writes, before the rest of the set-up); a reader gone must fail a write
  // with EPIPE, as dvdtest's does, also for --help and --check's verdicts.
  if (!ignoreSignal(os::SIGXFSZ) || !ignoreBrokenPipes() ||
      !handleEndSignals()) {
    setUpFailed("no signal handlers");
  }
  int status = 0;
  if (!sessionPrepare(argc, argv, &status)) finish(status);

  captureConsole(argv + argc + 1);
  const os::SignalStack stack = {signalStack, 0, sizeof signalStack};
  if (os::failed(os::sigaltstack(&stack))) setUpFailed("no signal stack");
  if (!installTrapHandler() ||
      !installHandler(os::SIGPROF, onTick) ||
      !installHandler(os::SIGIO, onConsoleWritten) ||
      !wordOnlyInstall(&WORD_ONLY_HOOKS) ||
      !installHandler(os::SIGBUS, onFault)) {
    setUpFailed("no signal handlers");
  }
  // Without the console's notice, every look drains the pipe.
  consoleNoticeWrites();
  // The word-only region is memory the program may read and store words
  // into; every store into it reaches the handler.
  const int32_t mapped = wordOnlyMap(
      WORD_ONLY_MAPPED_START, WORD_ONLY_LIMIT + 1 - WORD_ONLY_MAPPED_START);
  if (mapped != 0) sessionCannotStart("no word-only region", -mapped);
  sessionStart();
  const os::Itimerval tick = {0, TICK_MICROSECONDS, 0, TICK_MICROSECONDS};
  if (os::failed(os::setitimer(os::ITIMER_PROF, &tick))) {
    setUpFailed("no timer");
  }
  shimEnterProgram();
}

}  // namespace standin::emu
