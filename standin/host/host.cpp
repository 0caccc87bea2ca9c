// dvdtest's mechanics for the run session (run_session.h): the program runs
// on a thread of its own, on its own stack; a kernel call or console
// request that ends it leaves the thread by longjmp; the runner's thread
// waits for it, ticks the watchdog with the thread's processor time and
// notices the signals that end a run.
#include "standin/host/host.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <mutex>

#include "libc/crt0.h"
#include "libc/host/hooks.h"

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

void* runProgramThread(void*) {
  onProgramThread = true;
  if (setjmp(programThread->end) == 0) {
    programThread->entry(programThread->argument);
  }
  onProgramThread = false;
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
