#include "standin/host/host.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <mutex>
#include <string>

#include "libc/crt0.h"
#include "libc/host/hooks.h"
#include "standin/core/session/runner.h"
#include "standin/core/session/watchdog.h"
#include "standin/host/session.h"

namespace standin::host {
namespace {

// The one run in progress. Only the program thread touches the kernel; the
// runner's thread waits for it and watches its activity.
struct Session {
  void (*entry)(void*) = nullptr;
  void* argument = nullptr;
  pthread_t thread{};
  std::jmp_buf threadEnd;
  RunEnd end = RunEnd::ThreadEnded;
  int32_t exitStatus = 0;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

Session* session = nullptr;
thread_local bool onProgramThread = false;

// The watchdog's view of the program thread: `activity` changes on the way
// into and out of every runner call (a kernel call or console request),
// and `inRunnerCall` holds while the thread is inside one, writing the
// console or reading the disc on the program's behalf: that time is the
// runner's, not the program's.
std::atomic<uint64_t> activity{0};
std::atomic<bool> inRunnerCall{false};

// Marks the time of one runner call. Nothing may leave its scope by
// longjmp; endThread is called after it.
class RunnerCall {
 public:
  RunnerCall() {
    activity.fetch_add(1, std::memory_order_relaxed);
    inRunnerCall.store(true, std::memory_order_relaxed);
  }
  ~RunnerCall() {
    inRunnerCall.store(false, std::memory_order_relaxed);
    activity.fetch_add(1, std::memory_order_relaxed);
  }
  RunnerCall(const RunnerCall&) = delete;
  RunnerCall& operator=(const RunnerCall&) = delete;
};

// Ends the program's thread from inside a call it made.
[[noreturn]] void endThread(RunEnd end, int32_t exitStatus) {
  session->end = end;
  session->exitStatus = exitStatus;
  std::longjmp(session->threadEnd, 1);
}

uintptr_t onSemihosting(uint32_t operation, uintptr_t word) {
  uintptr_t result = 0;
  {
    const RunnerCall call;
    result = semihostingCall(operation, word);
  }
  // Standard output failed: the program goes no further.
  if (runnerOutputFailed() && onProgramThread) {
    endThread(RunEnd::ThreadEnded, 0);
  }
  return result;
}

void onExit(int status) {
  // exit spins from here on; the system would stop it, and so does the
  // runner. Off the program thread there is no thread to end.
  if (!onProgramThread) return;
  programExited(status);
  endThread(RunEnd::StoppedInExit, status);
}

void* programThread(void*) {
  onProgramThread = true;
  if (setjmp(session->threadEnd) == 0) {
    session->entry(session->argument);
    session->end = RunEnd::ThreadEnded;
  }
  onProgramThread = false;
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    session->done = true;
  }
  session->finished.notify_one();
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

// Runs entry(argument) on the program's thread under the kernel started
// for it, and ends the run. The watchdog counts the thread's processor
// time outside the runner's calls (watchdog.h); 0 turns it off.
RunResult runThread(void (*entry)(void*), void* argument,
                    std::chrono::milliseconds watchdog) {
  Session current;
  current.entry = entry;
  current.argument = argument;
  session = &current;

  const auto previousConsole = iop::host::setSemihostingHandler(onSemihosting);
  const auto previousExit = iop::host::setExitHandler(onExit);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failed =
      pthread_attr_setstack(&attributes, iop::_initStack, iop::_initStackSize);
  if (failed == 0) {
    failed =
        pthread_create(&current.thread, &attributes, programThread, nullptr);
  }
  pthread_attr_destroy(&attributes);
  if (failed != 0) std::_Exit(runnerCannotStart("no thread for it", failed));

  {
    clockid_t clock{};
    if (pthread_getcpuclockid(current.thread, &clock) != 0) {
      clock = CLOCK_MONOTONIC;
    }
    Watchdog dog{};
    watchdogStart(&dog, static_cast<uint64_t>(watchdog.count()) * 1000);
    std::unique_lock<std::mutex> lock(current.mutex);
    uint64_t ran = runningMicros(clock);
    while (!current.done) {
      current.finished.wait_for(lock, std::chrono::milliseconds(20));
      if (current.done) break;
      const uint64_t now = runningMicros(clock);
      // Time inside a runner call is the runner's, not the program's.
      const bool paused = inRunnerCall.load(std::memory_order_relaxed);
      if (watchdogLook(&dog, activity.load(std::memory_order_relaxed),
                       paused ? 0 : now - ran)) {
        // The thread runs on without calling anything: it cannot be
        // stopped on its own, so the whole runner ends here.
        std::_Exit(
            runnerWatchdogExpired(static_cast<uint64_t>(watchdog.count())));
      }
      ran = now;
    }
  }
  pthread_join(current.thread, nullptr);

  iop::host::setSemihostingHandler(previousConsole);
  iop::host::setExitHandler(previousExit);

  RunResult result{current.end, current.exitStatus, 0};
  result.status = runnerFinish(current.end, current.exitStatus, nullptr);
  session = nullptr;
  return result;
}

void enterProgram(void*) { iop::_start(); }

// --- The tests' runs: the Linux platform with the output to their sinks ---

const RunConfig* testConfig = nullptr;
std::string testErrorLine;  // standard error up to its next line break

constexpr std::string_view SAYING = "dvdtest: ";

int32_t writeToSinks(int32_t fd, const void* src, uint32_t length) {
  const std::string_view bytes(static_cast<const char*>(src), length);
  if (fd == STANDARD_OUTPUT) {
    if (testConfig->console) testConfig->console(bytes);
  } else if (fd == STANDARD_ERROR) {
    testErrorLine.append(bytes);
    for (size_t end; (end = testErrorLine.find('\n')) != std::string::npos;) {
      const std::string_view line(testErrorLine.data(), end);
      if (line.starts_with(SAYING)) {
        if (testConfig->diagnostic) {
          testConfig->diagnostic(line.substr(SAYING.size()));
        }
      } else if (testConfig->traceLine) {
        testConfig->traceLine(line);
      }
      testErrorLine.erase(0, end + 1);
    }
  } else {
    return LINUX_PLATFORM.write(fd, src, length);
  }
  return static_cast<int32_t>(length);
}

RunnerPlatform testPlatform() {
  RunnerPlatform platform = LINUX_PLATFORM;
  platform.write = writeToSinks;
  return platform;
}

}  // namespace

uintptr_t callKernel(uint32_t operation, const uintptr_t (&args)[8]) {
  KernelResult result{};
  {
    const RunnerCall call;
    result = kernelCall(operation, args);
  }
  if (result.action != KernelAction::Return && onProgramThread) {
    endThread(result.action == KernelAction::Hung ? RunEnd::Hung
                                                  : RunEnd::ThreadEnded,
              0);
  }
  return result.value;
}

RunResult runProgram() {
  return runThread(enterProgram, nullptr,
                   std::chrono::milliseconds(runnerTimeoutMilliseconds()));
}

RunResult runOnProgramThread(const RunConfig& config, void (*entry)(void*),
                             void* argument) {
  static const RunnerPlatform platform = testPlatform();
  testConfig = &config;
  testErrorLine.clear();
  runnerStart(&platform, &config.faults, config.trace, config.expectedMd5);
  const RunResult result = runThread(entry, argument, config.watchdog);
  testConfig = nullptr;
  return result;
}

}  // namespace standin::host
