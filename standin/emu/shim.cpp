// The emulator image's kernel: runs the program under QEMU's user mode with
// the stand-in core as its kernel and drive.
//
// QEMU starts the process at shimEntry (start.S), which lands here. The
// runner core follows the command line (standin/core/runner.h) on the
// Linux platform of linux_platform.cpp; for a run the shim then sets up the
// console pipe, its signal handlers on a signal stack of its own and a
// timer, and enters the program at _start. From then on the shim runs only
// inside signal handlers:
//
// - Every trap word (KRN_TRAP_BASE + n * KRN_TRAP_STEP, undefined in ARM
//   state) arrives as SIGILL. The handler reads the word at the faulting pc,
//   takes the arguments from r0-r3 and the interrupted stack, runs the
//   core's dispatcher, puts the result in r0 and resumes after the trap.
// - A periodic timer (SIGALRM) watches for the program spinning in exit's
//   endless loop and for a program that makes no progress.
//
// The console: SYS_WRITE0 is QEMU's own semihosting, which writes each
// request's text to the process's file descriptor 2 in one write. The shim
// points descriptor 2 at a packet pipe (each write stays one packet) and
// keeps the real standard error for its own lines. Before each kernel call,
// on each timer tick and at the end it takes the waiting chunks from the
// pipe and hands each to the core as the SYS_WRITE0 request it was, which
// traces it, watches it for the "MD5 Sum: " line and writes it to standard
// output. So the console leaves the program through the real semihosting
// interface, and standard output, the trace and the exit status are the
// host runner's. (A request whose text is empty makes no write, so it is
// the one request the trace cannot show; the program makes none.)
//
// The pipe is non-blocking: QEMU writes to it from the very thread that
// would have to read it, so a blocking write into a full pipe would wait
// forever, and a write that finds it full is dropped. The shim therefore
// makes sure that cannot pass unseen. It measures how many chunks the pipe
// really holds and refuses to start with fewer than the run needs; and
// since only the shim reads the pipe, a chunk can only have been dropped if
// the pipe was full when the shim next drains it: a drain that finds it full
// ends the run with status 4 and one line, as for any run the runner stops,
// instead of going on with a cut transcript.
//
// QEMU's own log (QEMU_STRACE, QEMU_LOG) would go to descriptor 2 too, into
// the console; scripts/dvdtest-emu gives it a file of its own.
#include "kernel/kernel.h"
#include "libc/stdlib.h"
#include "standin/core/kernel.h"
#include "standin/core/runner.h"
#include "standin/core/text.h"
#include "standin/emu/linux.h"
#include "standin/emu/linux_platform.h"

// The end of exit's code, from the link (see target/emu/CMakeLists.txt).
extern "C" const char __shimExitEnd[];

namespace standin::emu {

extern "C" [[noreturn]] void shimEnterProgram();
extern "C" [[noreturn]] void shimMain(const uint32_t* initialStack);

namespace {

constexpr uint32_t TRAP_OPERATIONS = 0x4C;  // numbered 0x00 to 0x4B
constexpr uint32_t CPSR_THUMB = 0x20;

constexpr uint32_t TICK_MICROSECONDS = 20000;
constexpr uint32_t WATCHDOG_MILLISECONDS = 10000;
constexpr uint32_t WATCHDOG_TICKS =
    WATCHDOG_MILLISECONDS * 1000 / TICK_MICROSECONDS;

// Each chunk takes a page of the pipe: 1 MiB holds 256, far more than the
// drive test writes between two kernel calls. Where the system refuses that
// size, smaller ones are tried down to the least the run needs.
constexpr uint32_t CONSOLE_PIPE_BYTES = 1 << 20;
// The most the drive test writes between two kernel calls is 24 chunks of
// at most 15 characters: after the last block's failure line (3 chunks),
// "MD5 Sum: ", the 16 two-digit pieces of the digest and the line break
// (18), then "(dvd_main) Exiting normally (PASSED)\n" (3). With room to
// spare, a pipe must hold this many.
constexpr uint32_t CONSOLE_NEEDED_CHUNKS = 32;
// For the tests: asks for a pipe of this many bytes instead, and for no
// other size, to stand in for a system that allows no more.
constexpr char CONSOLE_PIPE_SWITCH[] = "DVDTEST_EMU_CONSOLE_PIPE_BYTES=";

constexpr uint32_t SIGNAL_STACK_BYTES = 64 * 1024;
alignas(16) uint8_t signalStack[SIGNAL_STACK_BYTES];

int32_t consoleFd = -1;    // the read end of the console pipe
uint32_t consoleRoom = 0;  // how many chunks the pipe holds

uint32_t progress;      // kernel calls and console chunks so far
uint32_t seenProgress;  // at the last tick
uint32_t idleTicks;     // ticks in a row without progress

[[noreturn]] void finish(int status) { os::exitGroup(status); }

// --- The console ----------------------------------------------------------

[[noreturn]] void consoleOverflowed() {
  char buffer[200];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, "the program's console output filled the console pipe (");
  textPutDecimal(&text, consoleRoom);
  textPut(&text,
          " chunks) before the runner took it, so some of it may be "
          "lost; the runner stopped it");
  runnerSay(buffer);
  finish(STATUS_HUNG);
}

// Hands every chunk waiting in the console pipe to the core, in order.
void drainConsole() {
  // A packet pipe gives one write per read; QEMU writes each request whole
  // (up to the pipe's 4096-byte packet size).
  static char chunk[4096 + 1];
  uint32_t taken = 0;
  for (;;) {
    const int32_t n = os::read(consoleFd, chunk, sizeof chunk - 1);
    if (n == -os::EINTR) continue;
    if (n <= 0) break;
    chunk[n] = '\0';
    ++progress;
    ++taken;
    semihostingCall(SEMIHOSTING_SYS_WRITE0, reinterpret_cast<uintptr_t>(chunk));
  }
  // Full: a chunk written since the last drain may have found no room.
  if (taken >= consoleRoom) consoleOverflowed();
}

[[noreturn]] void endRun(RunEnd end, int32_t exitStatus, const char* reason) {
  drainConsole();
  finish(finishRun(end, exitStatus, reason));
}

// --- Signals --------------------------------------------------------------

uint32_t wordAt(uint32_t address) {
  return *reinterpret_cast<const volatile uint32_t*>(address);
}

// A fault of the program itself: one line and the run ends. `address` is
// the faulting data address, 0 when there is none to tell.
[[noreturn]] void programFault(const char* what, const os::MachineContext& m,
                               uint32_t address = 0) {
  drainConsole();
  char buffer[200];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, "the program stopped on ");
  textPut(&text, what);
  textPut(&text, " at pc ");
  textPutHex(&text, m.pc, 8);
  if (address != 0) {
    textPut(&text, " (address ");
    textPutHex(&text, address, 8);
    textPut(&text, ")");
  }
  textPut(&text, "; the runner stopped it");
  runnerSay(buffer);
  finish(STATUS_HUNG);
}

void onTrap(int, void*, void* context) {
  os::MachineContext& m = static_cast<os::UserContext*>(context)->machine;
  if ((m.cpsr & CPSR_THUMB) != 0 || m.pc % 4 != 0) {
    programFault("an undefined instruction", m);
  }
  const uint32_t trap = wordAt(m.pc) - iop::KRN_TRAP_BASE;
  const uint32_t operation = trap / iop::KRN_TRAP_STEP;
  if (trap % iop::KRN_TRAP_STEP != 0 || operation >= TRAP_OPERATIONS) {
    programFault("an undefined instruction", m);
  }
  // The console written so far goes out before the call's own trace line.
  drainConsole();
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
  drainConsole();
  int32_t status = 0;
  if (spinningInExit(m, &status)) {
    programExited(status);
    endRun(RunEnd::StoppedInExit, status, nullptr);
  }
  if (progress != seenProgress) {
    seenProgress = progress;
    idleTicks = 0;
    return;
  }
  if (++idleTicks > WATCHDOG_TICKS) {
    finish(runnerWatchdogExpired(WATCHDOG_MILLISECONDS));
  }
}

void onFault(int signal, void* info, void* context) {
  programFault(signal == os::SIGSEGV ? "a segmentation fault" : "a bus error",
               static_cast<os::UserContext*>(context)->machine,
               static_cast<const os::SignalInfo*>(info)->address);
}

bool installHandler(uint32_t signal, void (*handler)(int, void*, void*)) {
  os::KernelSigaction action{};
  action.handler = handler;
  action.flags = os::SA_SIGINFO | os::SA_ONSTACK | os::SA_RESTORER;
  action.restorer = os::__linuxSignalReturn;
  // Neither handler runs inside the other: each works on the core alone.
  action.mask[0] = (1u << (os::SIGILL - 1)) | (1u << (os::SIGALRM - 1));
  return !os::failed(os::sigaction(signal, &action));
}

// A reader of standard output that goes away must not kill the run, as it
// does not kill dvdtest: the console's writes just fail.
bool ignoreBrokenPipes() {
  os::KernelSigaction action{};
  action.handler = reinterpret_cast<void (*)(int, void*, void*)>(os::SIG_IGN);
  action.flags = os::SA_RESTORER;
  action.restorer = os::__linuxSignalReturn;
  return !os::failed(os::sigaction(os::SIGPIPE, &action));
}

// --- Start-up -------------------------------------------------------------

// Descriptors 0 to 2 that the runner was started without are opened on
// /dev/null, so that no file or pipe of the shim's takes their numbers.
void openStandardStreams() {
  for (int32_t fd = 0; fd <= 2; ++fd) {
    if (os::failed(os::fcntl(fd, os::F_GETFL, 0))) {
      os::open("/dev/null", os::O_RDWR);  // takes the lowest free number
    }
  }
}

// The pipe size the tests ask for, or 0.
uint32_t pipeSizeSwitch(const char* const* environment) {
  for (; *environment != nullptr; ++environment) {
    if (!startsWith(*environment, CONSOLE_PIPE_SWITCH)) continue;
    uint32_t bytes = 0;
    for (const char* c = *environment + sizeof CONSOLE_PIPE_SWITCH - 1;
         *c >= '0' && *c <= '9' && bytes < CONSOLE_PIPE_BYTES; ++c) {
      bytes = bytes * 10 + static_cast<uint32_t>(*c - '0');
    }
    return bytes;
  }
  return 0;
}

// How many chunks the empty pipe holds: it is filled with one-byte packets
// (no console chunk is a lone NUL) until it takes no more, then emptied.
uint32_t pipeRoom(int32_t writeEnd, int32_t readEnd) {
  uint32_t room = 0;
  const char nul = '\0';
  while (room < 0x10000 && os::write(writeEnd, &nul, 1) == 1) ++room;
  char bytes[64];
  while (os::read(readEnd, bytes, sizeof bytes) > 0) {
  }
  return room;
}

// Descriptor 2 becomes the console pipe; the shim keeps standard error.
void captureConsole(const char* const* environment) {
  int32_t fds[2];
  const int32_t made =
      os::pipe2(fds, os::O_DIRECT | os::O_NONBLOCK | os::O_CLOEXEC);
  if (os::failed(made)) {
    finish(runnerCannotStart("no pipe for the console", -made));
  }
  const uint32_t asked = pipeSizeSwitch(environment);
  int32_t refusal = 0;
  for (uint32_t bytes = asked != 0 ? asked : CONSOLE_PIPE_BYTES;;) {
    const int32_t set = os::fcntl(fds[1], os::F_SETPIPE_SZ, bytes);
    if (!os::failed(set)) break;
    if (refusal == 0) refusal = -set;
    bytes /= 2;
    if (asked != 0 || bytes < CONSOLE_NEEDED_CHUNKS * 4096) break;
  }
  consoleRoom = pipeRoom(fds[1], fds[0]);
  if (consoleRoom < CONSOLE_NEEDED_CHUNKS) {
    char what[120];
    Text text = textOver(what, sizeof what);
    textPut(&text, "the console pipe has room for ");
    textPutDecimal(&text, consoleRoom);
    textPut(&text, " of the ");
    textPutDecimal(&text, CONSOLE_NEEDED_CHUNKS);
    textPut(&text, " console chunks the run needs");
    finish(runnerCannotStart(what, refusal));
  }
  const int32_t keep = os::fcntl(2, os::F_DUPFD_CLOEXEC, 3);
  if (os::failed(keep) || os::failed(os::dup2(fds[1], 2))) {
    finish(runnerCannotStart("no pipe for the console", 0));
  }
  setStandardError(keep);
  os::close(fds[1]);
  consoleFd = fds[0];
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
  int status = 0;
  if (!runnerPrepare(&LINUX_PLATFORM, argc, argv, &status)) finish(status);

  captureConsole(argv + argc + 1);
  const os::SignalStack stack = {signalStack, 0, sizeof signalStack};
  if (os::failed(os::sigaltstack(&stack))) setUpFailed("no signal stack");
  if (!ignoreBrokenPipes() || !installHandler(os::SIGILL, onTrap) ||
      !installHandler(os::SIGALRM, onTick) ||
      !installHandler(os::SIGSEGV, onFault) ||
      !installHandler(os::SIGBUS, onFault)) {
    setUpFailed("no signal handlers");
  }
  const os::Itimerval tick = {0, TICK_MICROSECONDS, 0, TICK_MICROSECONDS};
  if (os::failed(os::setitimer(os::ITIMER_REAL, &tick))) {
    setUpFailed("no timer");
  }
  shimEnterProgram();
}

}  // namespace standin::emu
