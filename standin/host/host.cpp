// dvdtest's mechanics for the run session (run_session.h): the program runs
// on a thread of its own, on its own stack; a kernel call or console
// request that ends it leaves the thread by longjmp; the runner's thread
// waits for it, ticks the watchdog with the thread's processor time and
// notices the signals that end a run. A fault of the program's on its
// thread is reported there, on a signal stack of the thread's own, and
// leaves the thread the same way (fault_report.h).
#include "standin/host/host.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <mutex>

#include "libc/crt0.h"
#include "libc/host/hooks.h"
#include "standin/host/fault_report.h"

namespace standin::host {
namespace {

// The program's thread, and what the runner's thread waits on.
struct ProgramThread {
  void (*entry)(void*) = nullptr;
  void* argument = nullptr;
  pthread_t thread{};
  std::jmp_buf end;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

ProgramThread* programThread = nullptr;
thread_local bool onProgramThread = false;

// The watchdog's view of the program thread: `activity` changes on the way
// into and out of every runner call (a kernel call or console request),
// and `inRunnerCall` holds while the thread is inside one, writing the
// console or reading the disc on the program's behalf: that time is the
// runner's, not the program's.
std::atomic<uint64_t> activity{0};
std::atomic<bool> inRunnerCall{false};

void enterCall() {
  activity.fetch_add(1, std::memory_order_relaxed);
  inRunnerCall.store(true, std::memory_order_relaxed);
}

void leaveCall() {
  inRunnerCall.store(false, std::memory_order_relaxed);
  activity.fetch_add(1, std::memory_order_relaxed);
}

uint64_t progress() { return activity.load(std::memory_order_relaxed); }

// Only the program's own thread can be left; the session ends the process
// for any other caller (the watchdog's look at a stuck thread).
void leaveProgram() {
  if (onProgramThread) std::longjmp(programThread->end, 1);
}

void endProcess(int status) { std::_Exit(status); }

// The signal handler runs on the runner's thread, which ticks: the program
// thread blocks these signals.
const SessionMechanics MECHANICS = {
    .stopProgram = leaveProgram,
    .endProcess = endProcess,
    .takeConsole = nullptr,
    .enterCall = enterCall,
    .leaveCall = leaveCall,
    .progress = progress,
    .ticksNoticeSignals = true,
};

// The signals that end a run: a terminal's ^C, a kill, a hang-up.
constexpr int END_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : END_SIGNALS) sigaddset(&set, signal);
  return set;
}

void onEndSignal(int signal) { sessionSignal(signal); }

// 0, or the error of the first handler that could not be installed. A
// signal the process was started with ignored (nohup, a shell's background
// job) stays ignored.
int handleEndSignals() {
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  action.sa_mask = endSignals();
  action.sa_flags = SA_RESTART;
  for (const int signal : END_SIGNALS) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0) return errno;
    if (before.sa_handler == SIG_IGN) continue;
    if (sigaction(signal, &action, nullptr) != 0) return errno;
  }
  return 0;
}

// exit spins from here on; the system would stop it, and so does the
// runner. Off the program thread there is no thread to end.
void onExit(int status) {
  if (onProgramThread) sessionExited(status);
}

// --- Faults of the program ------------------------------------------------

// The signals a fault of the program raises.
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t FAULT_SIGNAL_COUNT = sizeof FAULT_SIGNALS / sizeof(int);

// The actions the run's handlers replaced, restored after the run and for
// a fault that is not the program's.
struct sigaction faultActionsBefore[FAULT_SIGNAL_COUNT];

// The program thread's signal stack, where a fault is reported even when
// it is the program's stack that overflowed.
alignas(64) unsigned char faultStack[256 * 1024];

ProgramBounds programBounds;

void* runProgramThread(void*);

// A fault on another thread, or in the runner's own work for a call of the
// program's, is the runner's: the process crashes as it would without the
// handler. A fault the processor raised comes again when the handler
// returns; a signal someone sent is sent again, and comes then too.
void crashAsBefore(int signal, const siginfo_t& info) {
  for (size_t i = 0; i < FAULT_SIGNAL_COUNT; ++i) {
    if (FAULT_SIGNALS[i] == signal) {
      sigaction(signal, &faultActionsBefore[i], nullptr);
    }
  }
  if (info.si_code <= 0) pthread_kill(pthread_self(), signal);
}

// On the program thread, in the program's own code, which holds no lock of
// the C library's: the report is made and said there, and the session
// ends the run, which leaves the thread by longjmp. The runner's waiting
// thread finishes the run as for any other ending. The fault signals are
// held back meanwhile, so that a fault in the report itself ends the
// process at once instead of coming here again.
void onFault(int signal, siginfo_t* info, void* context) {
  if (!onProgramThread || inRunnerCall.load(std::memory_order_relaxed) ||
      info->si_code <= 0) {
    crashAsBefore(signal, *info);
    return;
  }
  // The report is the runner's work: the watchdog does not count it.
  enterCall();
  static FaultReport report;
  describeProgramFault(signal, *info, *static_cast<ucontext_t*>(context),
                       programBounds, &report);
  sessionFault(
      [](void* made) { sayFaultReport(*static_cast<FaultReport*>(made)); },
      &report, report.kind, report.pcSymbol);
}

// 0, or the error of the first handler that could not be installed.
int handleFaults() {
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : FAULT_SIGNALS) sigaddset(&action.sa_mask, signal);
  for (size_t i = 0; i < FAULT_SIGNAL_COUNT; ++i) {
    if (sigaction(FAULT_SIGNALS[i], &action, &faultActionsBefore[i]) != 0) {
      return errno;
    }
  }
  return 0;
}

void restoreFaultActions() {
  for (size_t i = 0; i < FAULT_SIGNAL_COUNT; ++i) {
    sigaction(FAULT_SIGNALS[i], &faultActionsBefore[i], nullptr);
  }
}

// The lowest whole page of the program's stack is made read-only for the
// run, so that a program that overflows its stack faults there instead of
// writing over the runner's data below it; it stays readable for the
// runner's measure of the stack used. The program loses less than two
// pages of its stack.
struct StackGuard {
  uintptr_t start = 0;
  uintptr_t end = 0;
};

StackGuard guardProgramStack() {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return {};
  const auto page = static_cast<uintptr_t>(pageSize);
  const auto base = reinterpret_cast<uintptr_t>(iop::_initStack);
  const uintptr_t start = (base + page - 1) / page * page;
  if (start + 2 * page > base + iop::_initStackSize) return {};
  if (mprotect(reinterpret_cast<void*>(start), page, PROT_READ) != 0) {
    return {};
  }
  return {start, start + page};
}

void releaseProgramStack(const StackGuard& guard) {
  if (guard.start == guard.end) return;
  mprotect(reinterpret_cast<void*>(guard.start), guard.end - guard.start,
           PROT_READ | PROT_WRITE);
}

// --- The program's thread ---------------------------------------------------

void* runProgramThread(void*) {
  // A thread without a signal stack of its own would still be reported on,
  // unless its stack overflowed: that fault would end the process.
  stack_t signalStack{};
  signalStack.ss_sp = faultStack;
  signalStack.ss_size = sizeof faultStack;
  stack_t stackBefore{};
  const bool ownStack = sigaltstack(&signalStack, &stackBefore) == 0;
  onProgramThread = true;
  if (setjmp(programThread->end) == 0) {
    programThread->entry(programThread->argument);
  }
  onProgramThread = false;
  // A fault's report left the thread counted as inside the runner's work.
  inRunnerCall.store(false, std::memory_order_relaxed);
  // The stack in place before goes back to whoever set it (a sanitizer's
  // runtime, which frees it when the thread ends).
  if (ownStack) sigaltstack(&stackBefore, nullptr);
  {
    std::lock_guard<std::mutex> lock(programThread->mutex);
    programThread->done = true;
  }
  programThread->finished.notify_one();
  return nullptr;
}

// The processor time the thread has run, in microseconds: it stands
// still while the thread waits in a system call and while the process is
// stopped. Where the thread has no clock of its own, the time passed.
uint64_t runningMicros(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 +
         static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Waits for the program thread to end, ticking the session every 20 ms
// with the thread's processor time outside the runner's calls.
void waitForProgram(ProgramThread& current) {
  clockid_t clock{};
  if (pthread_getcpuclockid(current.thread, &clock) != 0) {
    clock = CLOCK_MONOTONIC;
  }
  std::unique_lock<std::mutex> lock(current.mutex);
  uint64_t ran = runningMicros(clock);
  while (!current.done) {
    current.finished.wait_for(lock, std::chrono::milliseconds(20));
    if (current.done) break;
    const uint64_t now = runningMicros(clock);
    // Time inside a runner call is the runner's, not the program's.
    const bool paused = inRunnerCall.load(std::memory_order_relaxed);
    sessionTick(paused ? 0 : now - ran);
    ran = now;
  }
}

// Runs entry(argument) on the program's thread, whose stack is
// _initStack, under the session prepared for it, and ends the run.
RunResult runThread(void (*entry)(void*), void* argument) {
  ProgramThread current;
  current.entry = entry;
  current.argument = argument;
  programThread = &current;

  const auto previousConsole = iop::host::setSemihostingHandler(sessionConsole);
  const auto previousExit = iop::host::setExitHandler(onExit);

  sessionStart();
  const StackGuard guard = guardProgramStack();
  programBounds = ProgramBounds{guard.start,
                                guard.end,
                                {reinterpret_cast<uintptr_t>(&iop::main),
                                 reinterpret_cast<uintptr_t>(&iop::_start)},
                                reinterpret_cast<uintptr_t>(&runProgramThread)};
  if (const int error = handleFaults(); error != 0) {
    sessionCannotStart("no signal handlers", error);
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failed =
      pthread_attr_setstack(&attributes, iop::_initStack, iop::_initStackSize);
  // The thread starts with the signals that end a run blocked: they go
  // to this thread, which notices them.
  sigset_t blocked = endSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  if (failed == 0) {
    failed =
        pthread_create(&current.thread, &attributes, runProgramThread, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (failed != 0) sessionCannotStart("no thread for it", failed);

  waitForProgram(current);
  pthread_join(current.thread, nullptr);
  restoreFaultActions();
  releaseProgramStack(guard);

  iop::host::setSemihostingHandler(previousConsole);
  iop::host::setExitHandler(previousExit);

  RunResult result{};
  result.status = sessionFinish();
  result.end = sessionEnding(&result.exitStatus);
  programThread = nullptr;
  return result;
}

void enterProgram(void*) { iop::_start(); }

}  // namespace

int runCommandLine(const RunnerPlatform* platform, int argc,
                   const char* const* argv) {
  sessionOpen(platform, &MECHANICS);
  // Before the command line: an interrupted --write-disc or --check is
  // cleaned up too.
  if (const int error = handleEndSignals(); error != 0) {
    sessionCannotStart("no signal handlers", error);
  }
  int status = 0;
  if (!sessionPrepare(argc, argv, &status)) return status;
  return runThread(enterProgram, nullptr).status;
}

RunResult runOnProgramThread(const RunnerPlatform* platform,
                             const BuiltInRun& run, void (*entry)(void*),
                             void* argument) {
  sessionOpen(platform, &MECHANICS);
  sessionPrepareBuiltIn(run);
  return runThread(entry, argument);
}

}  // namespace standin::host
