#include "standin/host/host.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libc/crt0.h"
#include "libc/host/hooks.h"
#include "standin/host/session.h"

namespace standin::host {
namespace {

void writeAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the stream is gone; nothing to report to
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

void writeLine(int fd, std::string_view prefix, std::string_view line) {
  std::string whole;
  whole.reserve(prefix.size() + line.size() + 1);
  whole.append(prefix).append(line).push_back('\n');
  writeAll(fd, whole.data(), whole.size());
}

// The one run in progress. Only the program thread touches the kernel; the
// runner's thread waits for it and watches its activity.
struct Session {
  RunConfig config;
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
std::atomic<uint64_t> activity{0};
thread_local bool onProgramThread = false;

// Regions already mapped for heaps, kept for later runs in this process.
std::vector<std::pair<uintptr_t, uint32_t>> mappedRegions;

void diagnostic(const char* line) {
  if (session->config.diagnostic) {
    session->config.diagnostic(line);
  } else {
    writeLine(STDERR_FILENO, "dvdtest: ", line);
  }
}

void trace(const char* line) {
  if (session->config.traceLine) {
    session->config.traceLine(line);
  } else {
    writeLine(STDERR_FILENO, "", line);
  }
}

void console(const char* text, size_t length) {
  if (session->config.console) {
    session->config.console(std::string_view(text, length));
  } else {
    writeAll(STDOUT_FILENO, text, length);
  }
}

bool readDisc(uint64_t offset, uint8_t* dst, uint32_t length) {
  std::string error;
  if (session->config.disc->read(offset, dst, length, &error)) return true;
  diagnostic(error.c_str());
  return false;
}

bool mapRegion(uintptr_t base, uint32_t size) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (const auto& [mappedBase, mappedSize] : mappedRegions) {
    if (mappedBase == base && mappedSize == size) {
      std::memset(reinterpret_cast<void*>(base), 0, size);
      return true;
    }
  }
  std::string why;
  if (base % page != 0 || size % page != 0) {
    why = "it is not page-aligned";
  } else {
    void* mapped =
        ::mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == reinterpret_cast<void*>(base)) {
      mappedRegions.emplace_back(base, size);
      return true;
    }
    if (mapped == MAP_FAILED) {
      why = std::strerror(errno);
    } else {
      ::munmap(mapped, size);  // a kernel that ignores the fixed address
      why = "the address is taken";
    }
  }
  char line[160];
  std::snprintf(line, sizeof line,
                "cannot map the heap region of 0x%x bytes at 0x%llx: %s",
                static_cast<unsigned>(size),
                static_cast<unsigned long long>(base), why.c_str());
  diagnostic(line);
  return false;
}

const Platform platform = {diagnostic, trace, console, readDisc, mapRegion};

// Ends the program's thread from inside a call it made.
[[noreturn]] void endThread(RunEnd end, int32_t exitStatus) {
  session->end = end;
  session->exitStatus = exitStatus;
  std::longjmp(session->threadEnd, 1);
}

uintptr_t onSemihosting(uint32_t operation, uintptr_t word) {
  activity.fetch_add(1, std::memory_order_relaxed);
  return semihostingCall(operation, word);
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

void enterProgram(void*) { iop::_start(); }

}  // namespace

uintptr_t callKernel(uint32_t operation, const uintptr_t (&args)[8]) {
  activity.fetch_add(1, std::memory_order_relaxed);
  const KernelResult result = kernelCall(operation, args);
  if (result.action != KernelAction::Return && onProgramThread) {
    endThread(result.action == KernelAction::Hung ? RunEnd::Hung
                                                  : RunEnd::ThreadEnded,
              0);
  }
  return result.value;
}

RunResult runOnProgramThread(const RunConfig& config, void (*entry)(void*),
                             void* argument) {
  Session current;
  current.config = config;
  current.entry = entry;
  current.argument = argument;
  session = &current;

  KernelConfig kernelConfig{};
  kernelConfig.platform = &platform;
  kernelConfig.faults = &current.config.faults;
  kernelConfig.trace = config.trace;
  kernelConfig.builtinDisc = config.disc == nullptr;
  kernelConfig.discSize = config.disc != nullptr ? config.disc->size() : 0;
  kernelConfig.expectedMd5 = config.expectedMd5;
  // The trace names the program's stack (kernelStart copies the regions).
  const Region regions[] = {{"stack",
                             reinterpret_cast<uintptr_t>(iop::_initStack),
                             iop::_initStackSize}};
  kernelConfig.regions = regions;
  kernelConfig.regionCount = 1;
  kernelStart(&kernelConfig);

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
  if (failed != 0) {
    char line[120];
    std::snprintf(line, sizeof line, "cannot start the program's thread: %s",
                  std::strerror(failed));
    diagnostic(line);
    std::_Exit(STATUS_HUNG);
  }

  {
    std::unique_lock<std::mutex> lock(current.mutex);
    uint64_t seen = activity.load();
    auto lastProgress = std::chrono::steady_clock::now();
    while (!current.done) {
      current.finished.wait_for(lock, std::chrono::milliseconds(20));
      const uint64_t now = activity.load();
      const auto clock = std::chrono::steady_clock::now();
      if (now != seen) {
        seen = now;
        lastProgress = clock;
      } else if (!current.done && clock - lastProgress > config.watchdog) {
        // The thread runs on without calling anything: it cannot be
        // stopped on its own, so the whole runner ends here.
        char reason[120];
        std::snprintf(reason, sizeof reason,
                      "no kernel call or console output for %lld ms",
                      static_cast<long long>(config.watchdog.count()));
        finishRun(RunEnd::Hung, 0, reason);
        std::_Exit(STATUS_HUNG);
      }
    }
  }
  pthread_join(current.thread, nullptr);

  iop::host::setSemihostingHandler(previousConsole);
  iop::host::setExitHandler(previousExit);

  RunResult result{current.end, current.exitStatus, 0};
  result.status = finishRun(current.end, current.exitStatus, nullptr);
  session = nullptr;
  return result;
}

RunResult runProgram(const RunConfig& config) {
  return runOnProgramThread(config, enterProgram, nullptr);
}

}  // namespace standin::host
